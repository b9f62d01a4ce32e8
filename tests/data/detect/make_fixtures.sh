#!/usr/bin/env bash
# Builds the detection fixtures from real content of a Debian machine:
# an icon of the Adwaita theme for the images, a phrase spoken by espeak-ng
# for the sound, a licence text for the surrounding data.
# Needs: imagemagick sox espeak-ng genisoimage python3 (Debian packages).
# Run from anywhere; writes beside this script.
set -euo pipefail
cd "$(dirname "$0")"
ICON=/usr/share/icons/Adwaita/512x512/mimetypes/image-x-generic.png
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# 101 x 40 pixels: an odd width, so that the row padding rules show.
convert "$ICON" -background white -alpha remove -alpha off -resize '101x40!' "$TMP/src.png"
img() { convert "$TMP/src.png" "$@"; }
img -type TrueColor -compress None BMP3:bmp24.bmp
img -type Palette -colors 256 -compress None BMP3:bmp8.bmp
img -type Palette -colors 256 -compress RLE BMP3:bmp8_rle.bmp
img -monochrome -compress None BMP3:bmp1.bmp
img -monochrome pbm:image.pbm
img -colorspace Gray -depth 8 pgm:image.pgm
img -depth 8 ppm:image.ppm
img -colorspace Gray -depth 8 -compress none pgm:plain.pgm
img -depth 8 -compress None sgi:image.sgi
img -depth 8 -compress RLE sgi:image_rle.sgi
img -depth 8 -compress None tiff:rgb.tif
img -colorspace Gray -depth 8 -compress None tiff:grey.tif
img -monochrome -depth 1 -compress None tiff:bilevel.tif
img -colorspace Gray -depth 8 -compress None -define tiff:rows-per-strip=8 tiff:strips.tif
img -depth 8 -compress None -define tiff:endian=msb tiff:rgb_be.tif
img -depth 8 -compress None tga:rgb.tga
img -colorspace Gray -depth 8 -compress None tga:grey.tga
img -depth 8 -compress RLE tga:rgb_rle.tga
img -quality 85 -interlace None jpeg:baseline.jpg
img -quality 85 -interlace Plane jpeg:progressive.jpg

# Speech, resampled to 8 kHz and cut short.
espeak-ng -w "$TMP/speech.wav" "zorvel codes every byte bit by bit"
sox "$TMP/speech.wav" -r 8000 -b 8 -c 1 -e unsigned-integer mono8.wav trim 0.2 0.5
sox "$TMP/speech.wav" -r 8000 -b 16 -c 2 stereo16.wav trim 0.2 0.3
sox "$TMP/speech.wav" --comment "" -r 8000 -b 16 -c 1 mono16.aiff trim 0.2 0.4
sox "$TMP/speech.wav" -r 8000 -b 16 -c 1 -t aifc mono16.aifc trim 0.2 0.4
sox "$TMP/speech.wav" -r 8000 -b 8 -c 1 -e signed-integer -t raw "$TMP/samples.s8" trim 0.2 0.5

# ImageMagick writes only the colours in use into a TGA colour map; the
# detector takes maps of 256 entries, so build that TGA from the 8-bit BMP.
# A WAV with a LIST chunk before its data, as many writers make them.
python3 make_variants.py

# Tracker modules have no Debian writer: build them around the same samples.
python3 make_modules.py "$TMP/samples.s8"

# Surrounding data: the start of a licence text.
head -c 3000 /usr/share/common-licenses/GPL-3 > text.txt

# x86 code: the text section of a small program of this machine.
objcopy -O binary --only-section=.text /usr/bin/true "$TMP/true.text"
head -c 24000 "$TMP/true.text" > x86.bin

# User data for raw CD sectors: an ISO 9660 image of a few text files.
mkdir -p "$TMP/iso"
cp text.txt "$TMP/iso/"
head -c 6000 /usr/share/common-licenses/Apache-2.0 > "$TMP/iso/apache.txt"
genisoimage -quiet -o "$TMP/image.iso" -V ZORVEL "$TMP/iso"
head -c $((2048 * 24)) "$TMP/image.iso" > iso_head.bin
