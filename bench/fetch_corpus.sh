#!/usr/bin/env bash
# Gathers the benchmark corpus into bench/corpus/ (git-ignored): real files of
# this machine and of Debian packages -- text, source, HTML, binaries, images
# and sound -- and installs the comparison tools. Items whose source is absent
# are left out with a note. Safe to run again: existing files are kept.
# usage: bench/fetch_corpus.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/corpus
mkdir -p "$corpus"

# Tools to compare with, and the packages that ship corpus files.
packages="xz-utils zstd bzip2 time wamerican alsa-utils imagemagick sox desktop-base"
missing=""
for p in $packages; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
if [ -n "$missing" ] && [ "$(id -u)" = 0 ]; then
  apt-get update -qq >/dev/null 2>&1
  for p in $missing; do
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null 2>&1 || echo "note: package $p not installed"
  done
fi

# take NAME SOURCE [BYTES]: copies SOURCE (at most BYTES of it) as NAME.
take() {
  local name=$1 src=$2 limit=${3:-}
  [ -e "$corpus/$name" ] && return
  if [ ! -f "$src" ]; then echo "note: $src missing, $name left out"; return; fi
  if [ -n "$limit" ]; then head -c "$limit" "$src" >"$corpus/$name"; else cp "$src" "$corpus/$name"; fi
}
first() { for f in "$@"; do [ -f "$f" ] && { echo "$f"; return; }; done; echo "${1:-none}"; }

# Text
take gpl3.txt /usr/share/common-licenses/GPL-3
take words.txt /usr/share/dict/american-english
# Source code: the largest C++ library header of the compiler
take stl_algo.h "$(first /usr/include/c++/12/bits/stl_algo.h /usr/include/c++/*/bits/stl_algo.h)"
# HTML
take process.html "$(first /usr/share/doc/nodejs/api/process.html /usr/share/doc/nettle-dev/nettle.html \
  "$(find /usr/share/doc -name '*.html' -size +100k 2>/dev/null | head -1)")"
# x86-64 binaries
take ls.bin /usr/bin/ls
take libc.so /usr/lib/x86_64-linux-gnu/libc.so.6
# Images: a JPEG photo and a wallpaper as uncompressed 24-bit BMP and PPM
photo=$(first /usr/share/images/desktop-base/*.jpg \
  "$(find /usr/share /root/.rustup -name '*.jpg' -size +50k 2>/dev/null | head -1)")
take photo.jpg "$photo"
wall=$(first /usr/share/desktop-base/*/wallpaper/contents/images/1920x1080.png \
  "$(find /usr/share -name '*.png' -size +100k 2>/dev/null | head -1)")
if command -v convert >/dev/null && [ -f "$wall" ]; then
  [ -e "$corpus/wallpaper.bmp" ] || convert "$wall" -strip -resize 800x600 -type TrueColor BMP3:"$corpus/wallpaper.bmp"
  [ -e "$corpus/wallpaper.ppm" ] || convert "$wall" -strip -resize 800x600 PPM:"$corpus/wallpaper.ppm"
  [ -e "$corpus/wallpaper8.pgm" ] || convert "$wall" -strip -resize 800x600 -colorspace Gray PGM:"$corpus/wallpaper8.pgm"
else
  echo "note: no ImageMagick or no wallpaper, uncompressed images left out"
fi
# Sound: the ALSA test voices (16-bit WAV), one also as 8-bit
take voice16.wav "$(first /usr/share/sounds/alsa/Front_Center.wav /usr/share/sounds/alsa/Noise.wav)"
if command -v sox >/dev/null && [ -f "$corpus/voice16.wav" ] && [ ! -e "$corpus/voice8.wav" ]; then
  sox "$corpus/voice16.wav" -b 8 "$corpus/voice8.wav" 2>/dev/null || echo "note: sox could not make voice8.wav"
fi
ls -l "$corpus"
