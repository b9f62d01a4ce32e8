// Recognisers of uncompressed audio and image file headers inside a scan:
// WAV, AIFF, MOD, S3M, BMP, PBM/PGM/PPM, SGI, TIFF and TGA.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/block_type.h"
#include "core/coding_state.h"
#include "core/tracked_array.h"

// What one scan step of detect_block_type shows the detectors: the byte just
// read is at scan index i; c4 holds bytes i-3..i (byte i lowest) and c8 bytes
// i-7..i-4. Bytes before the scan start read as 0.
struct ScanWindow {
  FILE* in;
  int64_t start;  // file position of scan index 0
  int n;          // scan limit
  int i;
  U32 c4;
  U32 c8;
  // Byte i - back, back 0..7.
  int at(int back) const { return back < 4 ? int(c4 >> (8 * back)) & 0xFF : int(c8 >> (8 * (back - 4))) & 0xFF; }
};

// A header that was accepted: its data block's type, the two lengths, the
// data block's info and the scan index of the header's first byte.
struct HeaderMatch {
  int type;
  int header_length;
  int data_length;
  int info;
  int offset0;
};

// Reads count bytes at file position pos into out, an end of file (or a
// position before the file's start) giving -1; the stream position is left
// changed, so callers save and restore it.
void side_read(FILE* in, int64_t pos, int* out, int count);

// File bytes held in memory for the side reads of one scan. The S3M test
// reads a pointer and an instrument header per instrument, up to 65535 of
// them, all within 1 MB of the module's start: one copy of that region,
// shared by the candidates that fall inside it, spares a seek per read and
// gives the same bytes (past the end of the file, -1).
class FileRegion {
 public:
  // Makes [pos, pos + length) readable through at(); the stream position is
  // left changed.
  void hold(FILE* in, int64_t pos, int length);
  // The bytes of the file from position pos (in the range last held) on:
  // available() of them, the file ending there when that is short of the
  // length held.
  const U8* from(int64_t pos) const { return bytes_.ptr() + std::min(pos - begin_, held_); }
  int64_t available(int64_t pos) const { return std::max<int64_t>(held_ - (pos - begin_), 0); }

 private:
  TrackedArray<U8> bytes_;
  int64_t begin_ = 0;
  int64_t held_ = 0;        // bytes read from begin_ on
  bool ends_file_ = false;  // the file ended within them
};

// The state of all nine detectors for one scan (zero when a scan begins).
class HeaderDetectors {
 public:
  // Runs the detectors in their fixed order on the byte at w.i; true when one
  // accepted a header (the stream position is then unspecified).
  bool step(const ScanWindow& w, HeaderMatch& found);

 private:
  bool wav(const ScanWindow& w, HeaderMatch& found);
  bool aiff(const ScanWindow& w, HeaderMatch& found);
  bool mod(const ScanWindow& w, HeaderMatch& found);
  bool s3m(const ScanWindow& w, HeaderMatch& found);
  bool bmp(const ScanWindow& w, HeaderMatch& found);
  bool pnm(const ScanWindow& w, HeaderMatch& found);
  bool sgi(const ScanWindow& w, HeaderMatch& found);
  bool tiff(const ScanWindow& w, HeaderMatch& found);
  bool tga(const ScanWindow& w, HeaderMatch& found);

  struct {
    int at, s, riff_size, channels, bits;
  } wav_{};
  struct {
    int at, s, info;
  } aiff_{};
  struct {
    int at, orders, instruments;
  } s3m_{};
  FileRegion s3m_region_;
  struct {
    int at, offset_bits, width, height, bpp;
  } bmp_{};
  struct {
    int at, digit, width, height, maxval, token_length;
    bool comment;
    char token[32];
  } pnm_{};
  struct {
    int at, x, y;
  } sgi_{};
  struct {
    int at, kind, width, height;
  } tga_{};
};

// Decimal value of a token: leading white space (0x09-0x0D, 0x20) skipped, an
// optional sign, then digits up to the first other character; no digits give
// 0, and a value out of int range saturates at INT_MAX or INT_MIN.
int parse_header_number(const char* text, int length);
