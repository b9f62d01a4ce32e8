#!/usr/bin/env bash
# Speed work must never change an archive byte. This script builds a small
# fixed corpus from files found on this machine (text, C++ source, a binary),
# compresses each file at the given levels and prints the sha256 of every
# archive with the best wall time of the runs and the peak memory. With -r it
# records the hashes in a file, with -c it compares against that file and
# exits 1 on any difference. With -g it also counts instructions of a level 1
# and a level 5 run on a small input under callgrind (deterministic, unlike
# wall time on a shared machine).
# usage: bench/perf_check.sh [-l "1 5 8"] [-n runs] [-r FILE | -c FILE] [-g]
#   ZORVEL=path/to/zorvel (default build/zorvel); PERF_CORPUS=dir (default
#   /tmp/zorvel-perf-corpus, made on first use)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
zorvel=${ZORVEL:-$here/build/zorvel}
corpus=${PERF_CORPUS:-/tmp/zorvel-perf-corpus}
levels="1 5 8"
runs=1
record="" check="" grind=0
while getopts "l:n:r:c:g" opt; do
  case $opt in
    l) levels=$OPTARG ;;
    n) runs=$OPTARG ;;
    r) record=$OPTARG ;;
    c) check=$OPTARG ;;
    g) grind=1 ;;
    *) sed -n '2,13p' "$0"; exit 2 ;;
  esac
done
[ -x "$zorvel" ] || { echo "no zorvel at $zorvel (build it first)"; exit 2; }

# The corpus: slices of files that a Debian machine with the build tools has.
if [ ! -d "$corpus" ]; then
  mkdir -p "$corpus"
  pick() {  # pick NAME BYTES CANDIDATE...
    local name=$1 bytes=$2 f
    shift 2
    for f in "$@"; do
      if [ -f "$f" ]; then head -c "$bytes" "$f" >"$corpus/$name"; return; fi
    done
    echo "no source for $name" >&2
  }
  pick text 300000 /usr/share/vim/vim90/doc/version7.txt /usr/share/dict/american-english
  pick source 215000 /usr/include/c++/12/bits/stl_algo.h /usr/include/c++/12/bits/stl_tree.h
  pick binary 300000 /usr/bin/x86_64-linux-gnu-g++-12 /usr/bin/cmake
  pick small 20000 "$corpus/text"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

out="$work/hashes"
: >"$out"
printf "%-8s %5s %10s %8s %8s %7s  %s\n" file level bytes secs KB/s peakMB sha256
for f in text source binary; do
  size=$(stat -c %s "$corpus/$f")
  for l in $levels; do
    best=""
    for ((r = 0; r < runs; r++)); do
      rm -f "$work/$f.zorvel"
      (cd "$corpus" && /usr/bin/time -f "%e %M" -o "$work/time" "$zorvel" "-$l" "$work/$f" "$f" \
        >/dev/null 2>&1 </dev/null)
      read -r secs kb <"$work/time"
      if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best=$secs; fi
    done
    sum=$(sha256sum "$work/$f.zorvel" | cut -c1-64)
    echo "$f $l $sum" >>"$out"
    printf "%-8s %5s %10s %8s %8s %7s  %s\n" "$f" "$l" "$(stat -c %s "$work/$f.zorvel")" "$best" \
      "$(awk "BEGIN{printf \"%.0f\", $size / 1024 / ($best > 0 ? $best : 0.01)}")" $((kb / 1024)) "$sum"
  done
done

if [ "$grind" = 1 ]; then
  for l in 1 5; do
    (cd "$corpus" && valgrind --tool=callgrind --callgrind-out-file="$work/cg.$l" \
      "$zorvel" "-$l" "$work/small" small >/dev/null 2>"$work/cg.log" </dev/null)
    echo "callgrind level $l, $(stat -c %s "$corpus/small") bytes: $(grep -o 'Collected : [0-9]*' "$work/cg.log" | cut -d' ' -f3) instructions"
  done
fi

status=0
if [ -n "$record" ]; then cp "$out" "$record"; echo "recorded in $record"; fi
if [ -n "$check" ]; then
  # Only the levels run now are compared.
  if diff <(sort "$out") <(grep -F -f <(cut -d' ' -f1,2 "$out") "$check" | sort); then
    echo "hashes: identical"
  else
    echo "hashes: DIFFERENT"
    status=1
  fi
fi
exit $status
