#!/bin/sh
# Image benchmark: a real photo (and a screenshot) in each uncompressed form
# that detection knows, coded by zorvel at each level of LEVELS, checked by
# extraction, beside cjxl -d 0 -e 9 on the same pixels as PNM where it is
# installed. Needs ImageMagick (Debian package imagemagick; libjxl-tools for
# cjxl).
# usage: bench/image_bench.sh [PHOTO [SCREENSHOT]]
#   ZORVEL=path/to/zorvel (default build/zorvel), LEVELS="5 8" (default)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
zorvel=${ZORVEL:-$here/build/zorvel}
. "$here/bench/round_trip.sh"
levels=${LEVELS:-"5 8"}
docs=$(ls -d "$HOME"/.rustup/toolchains/*/share/doc/rust/html 2>/dev/null | head -1)
photo=${1:-$docs/embedded-book/assets/f3.jpg}
shot=${2:-$docs/rustc/images/llvm-cov-show-01.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

convert "$photo" -strip photo.png
convert "$shot" -strip -background white -flatten -crop 800x600+0+0 +repage shot.png
convert photo.png -colorspace Gray grey.png
convert photo.png -colorspace Gray -threshold 55% -type Bilevel mono.png

convert mono.png PBM:photo1.pbm
convert mono.png -type Bilevel BMP3:photo1.bmp
convert grey.png PGM:photo8.pgm
convert grey.png -type Palette -colors 256 -compress none BMP3:photo8.bmp
convert grey.png -compress none -type Grayscale TGA:photo8.tga
convert photo.png PPM:photo24.ppm
convert photo.png -type TrueColor BMP3:photo24.bmp
convert photo.png -compress none -define tiff:rows-per-strip=100000 TIFF:photo24.tif
convert photo.png -compress none TGA:photo24.tga
convert photo.png -compress none SGI:photo24.sgi
convert shot.png PPM:shot24.ppm

printf '%-12s %9s' file size
for l in $levels; do printf ' %9s %7s' "-$l" "s"; done
printf ' %9s\n' cjxl
for f in photo1.pbm photo1.bmp photo8.pgm photo8.bmp photo8.tga photo24.ppm photo24.bmp \
         photo24.tif photo24.tga photo24.sgi shot24.ppm; do
  printf '%-12s %9d' "$f" "$(stat -c %s "$f")"
  for l in $levels; do
    zorvel_round_trip "$f" "$l"
    printf ' %9d %7.2f' "$zbytes" "$zsecs"
  done
  jxl=-
  if command -v cjxl >/dev/null && [ "${f#photo1}" = "$f" ]; then
    convert "$f" PNM:pnm.pnm
    cjxl -d 0 -e 9 pnm.pnm j.jxl >/dev/null 2>&1 && jxl=$(stat -c %s j.jxl)
  fi
  printf ' %9s\n' "$jxl"
done
