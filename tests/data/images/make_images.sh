#!/bin/sh
# Regenerates the image fixtures from a real photo (an 720x477 JPEG of a
# circuit board that the Rust toolchain's documentation ships) with
# ImageMagick: a 64x48 crop in colour and grey, a 256x192 bilevel crop, each
# in the uncompressed forms that zorvel detects.
# usage: make_images.sh PHOTO.jpg
set -eu
src=$1
convert "$src" -crop 64x48+300+190 +repage -strip rgb.png
convert "$src" -crop 256x192+200+120 +repage -strip -colorspace Gray -threshold 55% mono.png
convert rgb.png -colorspace Gray grey.png

convert rgb.png -type TrueColor BMP3:rgb.bmp
convert rgb.png PPM:rgb.ppm
convert rgb.png -compress none -define tiff:rows-per-strip=48 TIFF:rgb.tif
convert rgb.png -compress none TGA:rgb.tga
convert rgb.png -compress none SGI:rgb.sgi

convert grey.png -type Grayscale PGM:grey.pgm
convert grey.png -type Palette -colors 256 -compress none BMP3:grey.bmp
convert grey.png -compress none -define tiff:rows-per-strip=48 TIFF:grey.tif
convert grey.png -compress none -type Grayscale TGA:grey.tga
convert grey.png -compress none -type Grayscale SGI:grey.sgi

convert mono.png PBM:mono.pbm
convert mono.png -type Bilevel BMP3:mono.bmp
convert mono.png -type Bilevel -depth 1 -compress none -define tiff:rows-per-strip=192 TIFF:mono.tif
rm rgb.png grey.png mono.png
