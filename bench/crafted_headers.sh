#!/usr/bin/env bash
# Detection time on headers crafted to cost the most side reads: S3M modules
# that each claim 65535 instruments (every pointer naming a sample
# instrument, so each candidate reads all of its instruments), and 48-byte
# S3M headers packed end to end (a candidate every 48 bytes). Prints the wall
# time of a level-0 run (detection and framing, no modelling) of each file.
# usage: bench/crafted_headers.sh [count]   (count modules, default 100)
#   ZORVEL=path/to/zorvel (default build/zorvel)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
zorvel=${ZORVEL:-$here/build/zorvel}
count=${1:-100}
[ -x "$zorvel" ] || { echo "no zorvel at $zorvel (build it first)"; exit 2; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$dir" "$count" <<'PY'
import struct, sys
out, count = sys.argv[1], int(sys.argv[2])
def module(n):
    para = (96 + 2 * n + 15) // 16
    seg = (16 * para + 80 + 15) // 16
    m = bytearray(16 * seg + 16)
    m[28:32] = b'\x1a\x10\0\0'; m[34:36] = struct.pack('<H', n); m[41] = 0x13; m[44:48] = b'SCRM'
    m[96:96 + 2 * n] = struct.pack('<H', para) * n
    h = 16 * para
    m[h] = 1; m[h + 14:h + 16] = struct.pack('<H', seg); m[h + 16:h + 18] = struct.pack('<H', 16)
    return bytes(m)
open(out + '/modules.bin', 'wb').write(module(65535) * count)
h = bytearray(48); h[28:32] = b'\x1a\x10\0\0'; h[34:36] = b'\xff\xff'; h[41] = 0x13; h[44:48] = b'SCRM'
open(out + '/packed.bin', 'wb').write(bytes(h) * ((1 << 20) // 48))
PY
TIMEFORMAT=%R
for f in modules packed; do
  t=$( { time (cd "$dir" && "$zorvel" -0 "$f" "$f.bin" >/dev/null); } 2>&1 )
  printf '%-8s %10d bytes %6s s\n' "$f" "$(stat -c %s "$dir/$f.bin")" "$t"
done
