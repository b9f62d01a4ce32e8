#!/bin/sh
# Audio benchmark: real speech (espeak-ng, converted by sox) as 16-bit mono
# and stereo and 8-bit mono WAV, coded by zorvel at each level of LEVELS,
# checked by extraction, beside flac -8 and wavpack -hhx6.
# Needs the Debian packages espeak-ng, sox, flac, wavpack, bc.
# usage: bench/audio_bench.sh [TEXT]
#   ZORVEL=path/to/zorvel (default build/zorvel), LEVELS="5 8" (default)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
zorvel=${ZORVEL:-$here/build/zorvel}
. "$here/bench/round_trip.sh"
levels=${LEVELS:-"5 8"}
text=${1:-"Zorvel packs sound by predicting every sample from the forty eight before it, then codes the rest bit by bit."}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

espeak-ng -w speech.wav "$text"
cp speech.wav s16m.wav
sox speech.wav -c 2 s16s.wav remix 1 1v0.7
sox speech.wav -r 11025 -b 8 -e unsigned s8m.wav dither -s
sox speech.wav -r 11025 -b 8 -e unsigned -c 2 s8s.wav remix 1 1v0.6 dither -s

printf '%-8s %8s' file size
for l in $levels; do printf ' %8s %7s %6s' "-$l" "s" "KB/s"; done
printf ' %8s %8s\n' "flac -8" wavpack
for f in s16m.wav s16s.wav s8m.wav s8s.wav; do
  size=$(stat -c %s "$f")
  printf '%-8s %8d' "$f" "$size"
  for l in $levels; do
    zorvel_round_trip "$f" "$l"
    printf ' %8d %7.2f %6.0f' "$zbytes" "$zsecs" "$(echo "$size / 1024 / $zsecs" | bc -l)"
  done
  rm -f f.flac w.wv
  flac -8 -s -f "$f" -o f.flac
  wavpack -hhx6 -q -y "$f" -o w.wv 2>/dev/null
  printf ' %8d %8d\n' "$(stat -c %s f.flac)" "$(stat -c %s w.wv)"
done
