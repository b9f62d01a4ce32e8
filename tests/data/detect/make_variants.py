#!/usr/bin/env python3
"""mapped.tga: the 8-bit BMP as a TGA with a 256-entry colour map;
list8.wav: mono8.wav with a LIST INFO chunk before its data chunk."""
import struct

bmp = open("bmp8.bmp", "rb").read()
offset, width, height = struct.unpack_from("<I", bmp, 10)[0], *struct.unpack_from("<ii", bmp, 18)
palette = b"".join(bmp[54 + 4 * k:54 + 4 * k + 3] for k in range(256))  # BGR, as TGA stores it
row = (width + 3) & ~3
pixels = b"".join(bmp[offset + y * row:offset + y * row + width] for y in range(height))  # bottom-up in both
tga = struct.pack("<BBBHHBHHHHBB", 0, 1, 1, 0, 256, 24, 0, 0, width, height, 8, 0) + palette + pixels
open("mapped.tga", "wb").write(tga)

wav = open("mono8.wav", "rb").read()
text = b"spoken by espeak-ng\0"
info = b"INFO" + b"ICMT" + struct.pack("<I", len(text)) + text
chunk = b"LIST" + struct.pack("<I", len(info)) + info
body = wav[12:36] + chunk + wav[36:]
open("list8.wav", "wb").write(b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body)
