#!/bin/sh
# JPEG benchmark: real baseline photos coded by zorvel at each level of
# LEVELS, checked by extraction, beside cjxl --lossless_jpeg=1 (JPEG
# recompression) where it is installed. With no arguments the photos of the
# Debian package mate-backgrounds are used (fetched with apt-get download,
# unpacked into a temporary directory). cjxl comes with libjxl-tools.
# usage: bench/jpeg_bench.sh [PHOTO.jpg...]
#   ZORVEL=path/to/zorvel (default build/zorvel), LEVELS="5 8" (default)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
zorvel=${ZORVEL:-$here/build/zorvel}
. "$here/bench/round_trip.sh"
levels=${LEVELS:-"5 8"}
start=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ $# -eq 0 ]; then
  (cd "$work" && apt-get download mate-backgrounds >/dev/null 2>&1 && dpkg-deb -x mate-backgrounds_*.deb pkg)
  set -- "$work"/pkg/usr/share/backgrounds/mate/nature/*.jpg
fi
mkdir "$work/run"
cd "$work/run"

printf '%-18s %9s' file size
for l in $levels; do printf ' %9s %6s %7s' "-$l" "%" "s"; done
printf ' %9s\n' cjxl
for p in "$@"; do
  f=$(basename "$p")
  case $p in /*) ;; *) p=$start/$p ;; esac
  cp "$p" "$f"
  size=$(stat -c %s "$f")
  printf '%-18s %9d' "$f" "$size"
  for l in $levels; do
    zorvel_round_trip "$f" "$l"
    printf ' %9d %6.1f %7.2f' "$zbytes" "$(echo "100 * $zbytes / $size" | bc -l)" "$zsecs"
  done
  rm -f j.jxl
  jxl=-
  if command -v cjxl >/dev/null; then
    cjxl --lossless_jpeg=1 "$f" j.jxl >/dev/null 2>&1 && jxl=$(stat -c %s j.jxl)
  fi
  printf ' %9s\n' "$jxl"
  rm -f "$f"
done
