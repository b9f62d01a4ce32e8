// The nine header detectors. Each keeps at most one candidate: the scan index
// at which its signature was completed (0 = none) and the fields read so far.
// A signature comes first in every byte: it replaces a live candidate, whose
// test for that byte then does not run. Lengths and rows are 32-bit signed
// values whose sums and products wrap, compared signed.
#include "blocks/header_detect.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

int wadd(int a, int b) { return int(U32(a) + U32(b)); }
int wmul(int a, int b) { return int(U32(a) * U32(b)); }
int le32(U32 v) { return int(__builtin_bswap32(v)); }
int le16(int lo, int hi) { return lo | hi << 8; }

// A side read that met the end of the file counts as 0xFF in a value.
int byte_value(int c) { return c & 0xFF; }
int side_le32(const int* b) {
  return int(U32(byte_value(b[0])) | U32(byte_value(b[1])) << 8 | U32(byte_value(b[2])) << 16 |
             U32(byte_value(b[3])) << 24);
}

// Hands over an accepted header unless one of its lengths (or its row, for the
// image types) is negative, or both lengths are 0: such a header would never
// move the scan on.
bool accept(HeaderMatch& found, int type, int header_length, int data_length, int info, int offset0) {
  if (header_length < 0 || data_length < 0) return false;
  if (type >= kImage1Block && type <= kImage24Block && info < 0) return false;
  if (header_length == 0 && data_length == 0) return false;
  found = HeaderMatch{type, header_length, data_length, info, offset0};
  return true;
}

constexpr U32 tag(const char (&s)[5]) {
  return U32(U8(s[0])) << 24 | U32(U8(s[1])) << 16 | U32(U8(s[2])) << 8 | U32(U8(s[3]));
}

}  // namespace

void FileRegion::hold(FILE* in, int64_t pos, int length) {
  // Past the end of the file every byte reads as -1 anyway.
  if (pos >= begin_ && (ends_file_ || pos + length <= begin_ + held_)) return;
  // Twice the length, so that the candidates that follow within it share it.
  const int capacity = 2 * length;
  if (bytes_.size() < capacity) bytes_.resize(capacity);
  begin_ = pos;
  held_ = 0;
  if (pos >= 0 && fseeko(in, pos, SEEK_SET) == 0) held_ = int64_t(fread(bytes_.ptr(), 1, size_t(capacity), in));
  ends_file_ = held_ < capacity;
}

void side_read(FILE* in, int64_t pos, int* out, int count) {
  int got = 0;
  if (pos >= 0 && fseeko(in, pos, SEEK_SET) == 0) {
    unsigned char buf[4096];
    while (got < count) {
      size_t want = size_t(std::min(count - got, int(sizeof buf)));
      size_t r = fread(buf, 1, want, in);
      for (size_t k = 0; k < r; k++) out[got++] = buf[k];
      if (r < want) break;
    }
  }
  while (got < count) out[got++] = -1;
}

int parse_header_number(const char* text, int length) {
  int k = 0;
  while (k < length && (text[k] == 0x20 || (text[k] >= 0x09 && text[k] <= 0x0D))) k++;
  bool negative = false;
  if (k < length && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
  int64_t value = 0;
  for (; k < length && text[k] >= '0' && text[k] <= '9'; k++) {
    value = value * 10 + (text[k] - '0');
    if (value > int64_t(INT_MAX) + 1) value = int64_t(INT_MAX) + 1;  // saturated already
  }
  if (negative) return value > INT_MAX ? INT_MIN : int(-value);
  return value > INT_MAX ? INT_MAX : int(value);
}

bool HeaderDetectors::step(const ScanWindow& w, HeaderMatch& found) {
  return wav(w, found) || aiff(w, found) || mod(w, found) || s3m(w, found) || bmp(w, found) || pnm(w, found) ||
         sgi(w, found) || tiff(w, found) || tga(w, found);
}

// RIFF WAVE with a plain 16-byte format chunk; chunks other than "data" after
// it are skipped (at most 1 MB of them).
bool HeaderDetectors::wav(const ScanWindow& w, HeaderMatch& found) {
  auto& c = wav_;
  if (w.c4 == tag("RIFF")) {
    c = {};
    c.at = w.i;
    return false;
  }
  if (!c.at) return false;
  const int p = w.i - c.at + 3;
  if (p == 7) {
    c.riff_size = le32(w.c4);
  } else if (p == 11) {
    if (w.c4 != tag("WAVE")) c.at = 0;
  } else if (p == 19) {
    if (w.c8 != tag("fmt ") || le32(w.c4) != 16) c.at = 0;
  } else if (p == 25) {
    c.channels = le16(w.at(3), w.at(2));
  } else if (p == 37) {
    c.bits = le16(w.at(3), w.at(2));
  } else if (p == wadd(43, c.s)) {
    const int size = le32(w.c4);
    if (w.c8 != tag("data")) {
      c.s = wadd(c.s, wadd(size, 8));
      if (c.s > 1048575) c.at = 0;
    } else {
      const int frame = c.bits / 8 * c.channels;
      bool ok = (c.channels == 1 || c.channels == 2) && (c.bits == 8 || c.bits == 16) && size > 0 &&
                c.riff_size >= wadd(size, 36) && size % frame == 0;
      const int offset0 = c.at - 3;
      c.at = 0;
      return ok && accept(found, kAudioBlock, wadd(c.s, 44), size, c.bits / 4 + c.channels - 3, offset0);
    }
  }
  return false;
}

// AIFF (not AIFF-C): the COMM chunk is taken to be 18 bytes long; chunks
// before "SSND" are skipped (at most 1 KB of them).
bool HeaderDetectors::aiff(const ScanWindow& w, HeaderMatch& found) {
  auto& c = aiff_;
  if (w.c4 == tag("FORM")) {
    c = {};
    c.at = w.i;
    return false;
  }
  if (!c.at) return false;
  const int p = w.i - c.at + 3;
  if (p == 15) {
    if (w.c8 != tag("AIFF") || w.c4 != tag("COMM")) c.at = 0;
  } else if (p == 27) {
    const int channels = int(w.c8 >> 16);
    const int bits = int(w.c4 & 0xFFFF);
    if ((bits != 8 && bits != 16) || (channels != 1 && channels != 2))
      c.at = 0;
    else
      c.info = bits / 4 + channels + 1;
  } else if (p == wadd(45, c.s)) {
    const int size = int(w.c4);
    if (w.c8 != tag("SSND")) {
      c.s = wadd(c.s, wadd(wadd(size, size & 1), 8));
      if (c.s > 1024) c.at = 0;
    } else {
      const int offset0 = c.at - 3;
      c.at = 0;
      return accept(found, kAudioBlock, wadd(c.s, 54), wadd(size, -8), c.info, offset0);
    }
  }
  return false;
}

// ProTracker-style modules: a channel signature at offset 1080 after an
// order list of patterns below 64; the sample lengths and the highest
// pattern are read back from the file.
bool HeaderDetectors::mod(const ScanWindow& w, HeaderMatch& found) {
  if (w.i < 1083) return false;
  int channels;
  if (w.c4 == tag("M.K.") || w.c4 == tag("FLT4"))
    channels = 4;
  else if (w.c4 == tag("6CHN"))
    channels = 6;
  else if (w.c4 == tag("8CHN") || w.c4 == tag("FLT8"))
    channels = 8;
  else
    return false;
  if (w.c8 & 0xC0C0C0C0u) return false;  // each of bytes 1076..1079 below 64

  const int64_t saved = ftello(w.in);
  const int64_t offset0 = w.start + (w.i - 1083);
  int bytes[1080 - 42];
  side_read(w.in, offset0 + 42, bytes, 1080 - 42);
  int data_length = 0;
  for (int k = 0; k < 31; k++)
    data_length = wadd(data_length, 2 * (byte_value(bytes[30 * k]) << 8 | byte_value(bytes[30 * k + 1])));
  int highest = 0;
  for (int k = 952; k < 1080; k++) highest = std::max(highest, byte_value(bytes[k - 42]));
  const int patterns = highest + 1;
  fseeko(w.in, saved, SEEK_SET);
  return patterns <= 64 && accept(found, kAudioBlock, 1084 + patterns * 256 * channels, data_length, 4, w.i - 1083);
}

// Scream Tracker 3 modules of 8-bit mono samples: header up to the first
// sample, data through the end of the last one.
bool HeaderDetectors::s3m(const ScanWindow& w, HeaderMatch& found) {
  auto& c = s3m_;
  if (w.c4 == 0x1A100000u && w.i >= 31) {
    c = {};
    c.at = w.i;
    return false;
  }
  if (!c.at) return false;
  const int p = w.i - c.at + 31;
  if (p == 35) {
    c.orders = le16(w.at(3), w.at(2));
    c.instruments = le16(w.at(1), w.at(0));
    return false;
  }
  if (p != 47) return false;
  const int at = c.at;
  c.at = 0;  // the candidate ends here either way
  if (w.at(6) != 0x13 || w.c4 != tag("SCRM")) return false;

  const int64_t saved = ftello(w.in);
  const int64_t offset0 = w.start + (at - 31);
  // Every byte the pass reads lies below offset kReach: the pointers at
  // 96 + orders + 2k (below 196702), the instrument headers at 16 times a
  // 16-bit paragraph pointer, 32 bytes each.
  constexpr int kReach = 16 * 65535 + 32;
  s3m_region_.hold(w.in, offset0, kReach);
  const U8* const b = s3m_region_.from(offset0);
  const int64_t avail = s3m_region_.available(offset0);
  // Offsets from offset0; the end of the file reads as -1.
  auto byte = [b, avail](int64_t k) { return k < avail ? int(b[k]) : -1; };
  int lowest = 65536, highest = 0;
  bool usable = true;
  const int64_t pointers = 96 + int64_t(c.orders);
  for (int k = 0; k < c.instruments && usable; k++) {
    const int64_t q = pointers + 2 * k;
    const int para = q + 1 < avail ? b[q] | b[q + 1] << 8 : le16(byte_value(byte(q)), byte_value(byte(q + 1)));
    const int64_t h = 16 * int64_t(para);
    if (h >= avail || b[h] != 1) continue;  // not a sample instrument (end of file stays -1)
    const int length = le16(byte_value(byte(h + 16)), byte_value(byte(h + 17)));
    const int seg = le16(byte_value(byte(h + 14)), byte_value(byte(h + 15)));
    if (byte_value(byte(h + 31)) > 1) usable = false;  // 16-bit or stereo
    lowest = std::min(lowest, 16 * seg);
    highest = std::max(highest, 16 * seg + length);
  }
  fseeko(w.in, saved, SEEK_SET);
  return usable && lowest <= 65535 && accept(found, kAudioBlock, lowest, highest - lowest, 0, at - 31);
}

// Uncompressed Windows bitmaps with a 40-byte information header, 1, 8 or 24
// bits per pixel, either row order.
bool HeaderDetectors::bmp(const ScanWindow& w, HeaderMatch& found) {
  auto& c = bmp_;
  if ((w.c4 & 0xFFFF) == 0x424D) {
    c = {};
    c.at = w.i;
    return false;
  }
  if (!c.at) return false;
  const int p = w.i - c.at + 1;
  if (p == 13) {
    c.offset_bits = le32(w.c4);
  } else if (p == 17) {
    if (w.c4 != 0x28000000u) c.at = 0;
  } else if (p == 21) {
    c.width = le32(w.c4);
    if (c.width == 0 || c.width > 196608) c.at = 0;
  } else if (p == 25) {
    const int h = le32(w.c4);
    c.height = h == INT_MIN ? INT_MIN : std::abs(h);  // a top-down image; INT_MIN stays itself
    if (c.height == 0 || c.height > 65536) c.at = 0;
  } else if (p == 28) {
    c.bpp = w.at(0);
    if (c.bpp != 1 && c.bpp != 8 && c.bpp != 24) c.at = 0;
  } else if (p == 32) {
    const int offset0 = c.at - 1;
    c.at = 0;
    if (w.c4 != 0) return false;
    int type, row;
    if (c.bpp == 1) {
      type = kImage1Block;
      row = wmul(4, wadd(wadd(c.width, -1) >> 5, 1));
    } else if (c.bpp == 8) {
      type = kImage8Block;
      row = wadd(c.width, 3) & ~3;
    } else {
      type = kImage24Block;
      row = wadd(wmul(3, c.width), 3) & ~3;
    }
    return accept(found, type, c.offset_bits, wmul(row, c.height), row, offset0);
  }
  return false;
}

// Raw PBM, PGM and PPM: magic line, an optional comment line, "width height"
// on one line, then the maxval line (not for PBM).
bool HeaderDetectors::pnm(const ScanWindow& w, HeaderMatch& found) {
  auto& c = pnm_;
  const int ch = w.at(0);
  if (w.at(2) == 0x50 && w.at(1) >= 0x30 && w.at(1) <= 0x3F && ch == 0x0A) {
    // The digit changes at every signature; only P4..P6 start a candidate.
    c.digit = w.at(1) & 0x0F;
    if (c.digit >= 4 && c.digit <= 6) {
      c.at = w.i;
      c.width = c.height = c.maxval = c.token_length = 0;
      c.comment = false;
    }
  }
  if (!c.at) return false;
  if (w.i == c.at + 1 && ch == '#') c.comment = true;
  if (!c.comment && c.token_length > 0) {
    int* field = nullptr;
    if (ch == ' ' && c.width == 0)
      field = &c.width;
    else if (ch == '\n' && c.height == 0)
      field = &c.height;
    else if (ch == '\n' && c.maxval == 0 && c.digit != 4)
      field = &c.maxval;
    if (field) {
      *field = parse_header_number(c.token, c.token_length);
      if (*field == 0 || (field == &c.maxval && c.maxval > 255)) {
        c.at = 0;
        return false;
      }
      c.token_length = 0;
    }
  }
  if (!c.comment) {
    c.token[c.token_length++] = char(ch);
    if (c.token_length > 31) {  // the buffer holds 32 characters
      c.at = 0;
      return false;
    }
  }
  if (c.comment && ch == '\n') c.comment = false;

  int type = kDefaultBlock, row = 0, data_length = 0;
  if (c.digit == 4 && c.width && c.height && !c.maxval) {
    type = kImage1Block;
    row = wadd(c.width, 7) / 8;
    data_length = wmul(row, c.height);
  } else if (c.digit == 5 && c.width && c.height && c.maxval) {
    type = kImage8Block;
    row = c.width;
    data_length = wmul(c.width, c.height);
  } else if (c.digit == 6 && c.width && c.height && c.maxval) {
    type = kImage24Block;
    row = wmul(3, c.width);
    data_length = wmul(row, c.height);
  } else {
    return false;
  }
  const int offset0 = c.at - 2;
  c.at = 0;
  return accept(found, type, w.i - offset0 + 1, data_length, row, offset0);
}

// Uncompressed SGI images of one byte per channel, stored as planes.
bool HeaderDetectors::sgi(const ScanWindow& w, HeaderMatch& found) {
  auto& c = sgi_;
  if ((w.c4 & 0xFFFF) == 0x01DA) {
    c = {};
    c.at = w.i;
    return false;
  }
  if (!c.at) return false;
  const int p = w.i - c.at + 1;
  const int be16 = int(w.c4 & 0xFFFF);
  if (p == 2) {
    if (w.at(0) != 0) c.at = 0;
  } else if (p == 3) {
    if (w.at(0) != 1) c.at = 0;
  } else if (p == 5) {
    if (be16 < 1 || be16 > 3) c.at = 0;
  } else if (p == 7) {
    c.x = be16;
    if (!c.x) c.at = 0;
  } else if (p == 9) {
    c.y = be16;
    if (!c.y) c.at = 0;
  } else if (p == 11) {
    const int offset0 = c.at - 1;
    c.at = 0;
    const int z = be16;
    return c.x && c.y && (z == 1 || z == 3 || z == 4) &&
           accept(found, kImage8Block, 512, wmul(wmul(c.x, c.y), z), c.x, offset0);
  }
  return false;
}

// Little-endian TIFF: the first directory is read back from the file; the
// strips are taken to be contiguous from the first strip offset.
bool HeaderDetectors::tiff(const ScanWindow& w, HeaderMatch& found) {
  if (w.c8 != 0x49492A00u) return false;
  const int i = w.i;
  const int ifd = le32(w.c4);
  if (wadd(ifd, i) >= w.n) return false;
  const int64_t saved = ftello(w.in);
  const int64_t offset0 = w.start + (i - 7);
  // Every field starts afresh at each signature.
  int width = 0, height = 0, bits = 0, compression = 0, strip = 0, samples = 0;
  bool direct = true;
  int count_bytes[2];
  side_read(w.in, offset0 + ifd, count_bytes, 2);
  if (byte_value(count_bytes[1]) == 0) {
    const int entries = byte_value(count_bytes[0]);
    int e[255 * 12];
    side_read(w.in, offset0 + ifd + 2, e, 12 * entries);
    for (int k = 0; k < entries; k++) {
      const int* f = e + 12 * k;
      if (f[11] < 0) break;  // the entry ran into the end of the file
      const int tag_id = le16(byte_value(f[0]), byte_value(f[1]));
      const int type = le16(byte_value(f[2]), byte_value(f[3]));
      const int count = side_le32(f + 4);
      const int value = side_le32(f + 8);
      if (type != 3 && type != 4) continue;
      if (tag_id == 256)
        width = value;
      else if (tag_id == 257)
        height = value;
      else if (tag_id == 258)
        bits = count == 1 ? value : 8;
      else if (tag_id == 259)
        compression = value;
      else if (tag_id == 273 && type == 4) {
        strip = value;
        direct = count <= 1;
      } else if (tag_id == 277)
        samples = value;
    }
  }
  bool ok = false;
  int type = kDefaultBlock, row = 0;
  if (width && height && bits && (samples == 1 || samples == 3) && compression == 1 && strip && wadd(i, strip) < w.n) {
    if (!direct) {
      int s[4];
      side_read(w.in, offset0 + strip, s, 4);
      strip = side_le32(s);
    }
    if (strip && strip <= 262143 && wadd(i, strip) < w.n) {
      if (samples == 1 && bits == 1) {
        type = kImage1Block;
        row = wadd(wadd(width, -1) >> 3, 1);
        ok = true;
      } else if (samples == 1 && bits == 8) {
        type = kImage8Block;
        row = width;
        ok = true;
      } else if (samples == 3 && bits == 8) {
        type = kImage24Block;
        row = wmul(3, width);
        ok = true;
      }
    }
  }
  if (ok && accept(found, type, strip, wmul(row, height), row, i - 7)) return true;
  fseeko(w.in, saved, SEEK_SET);
  return false;
}

// Uncompressed TGA: 8-bit colour-mapped (256 entries of 24 bits), 24-bit true
// colour or 8-bit grey, origin 0.
bool HeaderDetectors::tga(const ScanWindow& w, HeaderMatch& found) {
  struct Kind {
    U32 c8, c4;
    int depth, type, header_length, row_factor;
  };
  static constexpr Kind kKinds[3] = {
      {0x00010100u, 0x00000118u, 8, kImage8Block, 786, 1},   // colour-mapped
      {0x00000200u, 0x00000000u, 24, kImage24Block, 18, 3},  // true colour
      {0x00000300u, 0x00000000u, 8, kImage8Block, 18, 1},    // grey
  };
  auto& c = tga_;
  if (w.i >= 7) {
    for (int k = 0; k < 3; k++)
      if (w.c8 == kKinds[k].c8 && w.c4 == kKinds[k].c4) {
        c = {};
        c.at = w.i;
        c.kind = k;
        return false;
      }
  }
  if (!c.at) return false;
  const int p = w.i - c.at + 7;
  if (p == 15) {
    if (w.c8 != 0) c.at = 0;
    c.width = le16(w.at(3), w.at(2));
    c.height = le16(w.at(1), w.at(0));
  } else if (p == 17) {
    const Kind& k = kKinds[c.kind];
    const int offset0 = c.at - 7;
    c.at = 0;
    if (w.at(1) != k.depth || !c.width || !c.height) return false;
    const int row = k.row_factor * c.width;
    return accept(found, k.type, k.header_length, wmul(row, c.height), row, offset0);
  }
  return false;
}
