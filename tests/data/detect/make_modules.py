#!/usr/bin/env python3
"""Writes module.mod (ProTracker M.K.) and module.s3m (Scream Tracker 3)
around real 8-bit signed samples given as a raw file."""
import struct
import sys

samples = open(sys.argv[1], "rb").read()
first, second = samples[:2000], samples[2000:3000]

# --- MOD: 31 sample slots, 2 patterns, the two samples after them.
mod = bytearray(b"zorvel speech".ljust(20, b"\0"))
for k in range(31):
    data = first if k == 0 else second if k == 1 else b""
    mod += b"speech".ljust(22, b"\0") + struct.pack(">HBBHH", len(data) // 2, 0, 64, 0, 1)
mod += bytes([3, 127])
mod += bytes([0, 1, 0] + [0] * 125)
mod += b"M.K."
for pattern in range(2):
    rows = bytearray()
    for row in range(64):
        for channel in range(4):
            if row % 8 == 0 and channel == pattern:
                period = 428  # C-2
                instrument = 1 + pattern
                rows += bytes([(instrument & 0xF0) | (period >> 8), period & 0xFF, (instrument & 0x0F) << 4, 0])
            else:
                rows += bytes(4)
    mod += rows
mod += first + second
open("module.mod", "wb").write(mod)

# --- S3M: 2 orders, 2 sample instruments, 1 empty pattern, unsigned samples.
def para(n):
    return (n + 15) // 16

header = bytearray(b"zorvel speech".ljust(28, b"\0"))
header += bytes([0x1A, 16, 0, 0])
header += struct.pack("<HHHHHH", 2, 2, 1, 0, 0x1320, 2)
header += b"SCRM" + bytes([64, 6, 125, 0xB0, 0, 0]) + bytes(8) + struct.pack("<H", 0)
header += bytes(list(range(8)) + [255] * 24)
assert len(header) == 96
orders = bytes([0, 255])
ins_at = [para(96 + 2 + 4 + 2), 0]
ins_at[1] = ins_at[0] + 5
pat_at = ins_at[1] + 5
pattern = struct.pack("<H", 66) + bytes(64)
seg1 = para(pat_at * 16 + len(pattern))
seg2 = para(seg1 * 16 + len(first) - 500)
data1 = bytes((b + 128) & 0xFF for b in first[:1500])
data2 = bytes((b + 128) & 0xFF for b in second)

def instrument(seg, length):
    ins = bytearray([1]) + b"SPEECH.SMP".ljust(12, b"\0")
    ins += bytes([seg >> 16]) + struct.pack("<H", seg & 0xFFFF)
    ins += struct.pack("<III", length, 0, 0) + bytes([64, 0, 0, 0])
    ins += struct.pack("<I", 8000) + bytes(12) + b"speech".ljust(28, b"\0") + b"SCRS"
    assert len(ins) == 80
    return ins

s3m = bytearray(header + orders + struct.pack("<HH", *ins_at) + struct.pack("<H", pat_at))
s3m = s3m.ljust(ins_at[0] * 16, b"\0") + instrument(seg1, len(data1))
s3m = s3m.ljust(ins_at[1] * 16, b"\0") + instrument(seg2, len(data2))
s3m = s3m.ljust(pat_at * 16, b"\0") + pattern
s3m = s3m.ljust(seg1 * 16, b"\0") + data1
s3m = s3m.ljust(seg2 * 16, b"\0") + data2
open("module.s3m", "wb").write(s3m)
print("s3m: header", seg1 * 16, "data", len(s3m) - seg1 * 16, "instrument 2 at", ins_at[1] * 16)
