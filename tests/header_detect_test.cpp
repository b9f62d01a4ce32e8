// The header detectors on generated headers: what each accepts, whatever came
// before it in the scan; the chunk walks, the fields that select lengths, and
// values read past the end of the file.
#include <cstring>

#include "blocks/header_detect.h"
#include "detect_support.h"

namespace {

// An S3M module: the 96-byte header (no orders), `instruments` pointers that
// all name one sample instrument with the given flags, then its sample of
// `length` bytes. It is accepted when lowest = 16 x its paragraph <= 65535.
struct S3m {
  int instruments, flags, length;
  int sample_at() const { return 16 * (((96 + 2 * instruments + 15) / 16 * 16 + 80 + 15) / 16); }
  Bytes bytes() const {
    const int para = (96 + 2 * instruments + 15) / 16;
    const int seg = sample_at() / 16;
    Bytes m(size_t(sample_at() + length), 0);
    std::memcpy(&m[28], "\x1A\x10\0\0", 4);
    put_le16(m, 34, instruments);
    m[41] = 0x13;
    std::memcpy(&m[44], "SCRM", 4);
    for (int k = 0; k < instruments; k++) put_le16(m, 96 + 2 * size_t(k), para);
    const size_t h = 16 * size_t(para);
    m[h] = 1;
    put_le16(m, h + 14, seg);
    put_le16(m, h + 16, length);
    m[h + 31] = uint8_t(flags);
    for (int k = 0; k < length; k++) m[size_t(sample_at() + k)] = uint8_t(128 + k % 32);
    return m;
  }
};

// Every candidate reads its instruments in full, however many instruments
// the candidates before it in the same scan had: a module is cut by its own
// header alone.
TEST(HeaderDetect, S3mModulesAreJudgedEachOnItsOwn) {
  const struct Case {
    const char* name;
    std::vector<S3m> before;  // not accepted: no block of their own
    S3m module;
  } cases[] = {
      {"after a module claiming 65535 instruments", {{65535, 0, 16}}, {2, 0, 200}},
      {"after 662 modules of 16-bit samples", std::vector<S3m>(662, S3m{99, 4, 16}), {99, 0, 300}},
  };
  for (const Case& c : cases) {
    pending_block_type = pending_header_length = pending_data_length = 0;
    Bytes data;
    for (const S3m& m : c.before) {
      const Bytes b = m.bytes();
      data.insert(data.end(), b.begin(), b.end());
    }
    const long lead = long(data.size());
    const Bytes b = c.module.bytes();
    data.insert(data.end(), b.begin(), b.end());
    EXPECT_EQ(cut_blocks(data), laid_out({{0, lead}, {2, c.module.sample_at()}, {6, c.module.length, 0}})) << c.name;
  }
}

// The chunk walk of the WAV and AIFF headers: chunks before the sound data
// are skipped by their sizes (AIFF chunks padded to an even size), up to a
// limit of 1048575 (WAV) or 1024 (AIFF) skipped bytes.

Bytes chunk(const char* id, uint32_t size, size_t body, bool big_endian) {
  Bytes c(8 + body, 'x');
  std::memcpy(&c[0], id, 4);
  if (big_endian)
    put_be32(c, 4, size);
  else
    put_le32(c, 4, size);
  return c;
}

// 16-bit stereo WAV with one extra chunk of the given size field before its
// data chunk of 400 bytes.
Bytes wav(uint32_t extra_size, size_t extra_body) {
  Bytes h(36, 0);
  std::memcpy(&h[0], "RIFF", 4);
  put_le32(h, 4, 0x7FFFFFF0u);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put_le32(h, 16, 16);
  h[20] = 1;
  h[22] = 2;   // channels
  h[34] = 16;  // bits
  return concat({h, chunk("LIST", extra_size, extra_body, false), chunk("data", 400, 400, false)});
}

// 8-bit mono AIFF with one extra chunk of the given size before its sound
// chunk, whose size field is 408 (8 bytes of offset and block size, 400 of
// samples).
Bytes aiff(uint32_t extra_size, size_t extra_body) {
  Bytes h(38, 0);
  std::memcpy(&h[0], "FORM", 4);
  std::memcpy(&h[8], "AIFFCOMM", 8);
  h[19] = 18;
  h[21] = 1;  // channels
  h[27] = 8;  // bits
  Bytes sound = chunk("SSND", 408, 408, true);
  std::memset(&sound[8], 0, 8);
  return concat({h, chunk("NAME", extra_size, extra_body, true), sound});
}

TEST(HeaderDetect, ChunksBeforeTheSoundAreSkippedBySize) {
  struct Case {
    const char* what;
    Bytes file;
    long header;  // 0: not recognised
    int info;
  };
  const Case cases[] = {
      {"WAV, skip of 1048575 bytes", wav(1048567, 1048567), 44 + 1048575, 3},
      {"WAV, skip of 1048576 bytes", wav(1048568, 1048568), 0, 3},
      {"AIFF, odd chunk padded", aiff(5, 6), 54 + 14, 4},
      {"AIFF, odd chunk not padded by the file", aiff(5, 5), 0, 4},
      {"AIFF, skip of 1024 bytes", aiff(1016, 1016), 54 + 1024, 4},
      {"AIFF, skip of 1026 bytes", aiff(1017, 1018), 0, 4},
  };
  const Bytes pre = text_bytes(300), post = text_bytes(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_pending();
    const Bytes all = concat({pre, c.file, post});
    if (c.header == 0) {
      EXPECT_EQ(cut_blocks(all), laid_out({{0, long(all.size())}}));
    } else {
      EXPECT_EQ(long(c.file.size()), c.header + 400);
      EXPECT_EQ(cut_blocks(all), laid_out({{0, 300}, {2, c.header}, {6, 400, c.info}, {0, 200}}));
    }
  }
}

// A chunk size that makes the skip negative leaves the WAV candidate waiting
// for an offset already passed; a later RIFF replaces it and is found.
TEST(HeaderDetect, ANegativeSkipWaitsForTheNextRiff) {
  const Bytes bad = wav(uint32_t(-100), 4);
  const Bytes good = wav(4, 4);
  const Bytes all = concat({text_bytes(300), bad, text_bytes(100), good, text_bytes(200)});
  const long at = 300 + long(bad.size()) + 100;
  EXPECT_EQ(cut_blocks(all), laid_out({{0, at}, {2, 44 + 12}, {6, 400, 3}, {0, 200}}));
}

// Header fields that select lengths: the MOD channel signatures and the SGI
// dimension and channel count.

struct Found {
  int result;
  long position;
  int type, header, data, info;
  bool operator==(const Found&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{" << f.result << " at " << f.position << ", type " << f.type << ", header " << f.header << ", data "
            << f.data << ", info " << f.info << "}";
}

// One detection call over the first n bytes of file.
Found detect_once(const Bytes& file, int n) {
  reset_pending();
  FILE* f = stream_of(file);
  int info = -1;
  const int r = detect_block_type(f, n, 0, info);
  Found found{r, ftell(f), pending_block_type, pending_header_length, pending_data_length, r == 2 ? info : -1};
  fclose(f);
  reset_pending();
  return found;
}

// module.mod: 2 patterns, 3000 bytes of samples. Each pattern holds 64 rows
// of 4 bytes per channel.
TEST(HeaderDetect, ModChannelsFollowTheSignature) {
  struct Case {
    const char* signature;
    int channels;  // 0: not a module
  };
  const Case cases[] = {{"M.K.", 4}, {"FLT4", 4}, {"6CHN", 6}, {"8CHN", 8}, {"FLT8", 8}, {"4CHN", 0}, {"M!K!", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    Bytes mod = read_fixture("module.mod");
    std::memcpy(&mod[1080], c.signature, 4);
    const Found got = detect_once(mod, 1084);
    if (c.channels)
      EXPECT_EQ(got, (Found{2, 0, 6, 1084 + 2 * 256 * c.channels, 3000, 4}));
    else
      EXPECT_EQ(got, (Found{0, 1084, 0, 0, 0, -1}));
  }
}

// image.sgi: 101 x 40 pixels in 3 planes. Dimension 1 to 3 and 1, 3 or 4
// channels are taken; the data is x * y * z bytes, the info x.
TEST(HeaderDetect, SgiDimensionAndChannels) {
  struct Case {
    int dimension, z;
    bool taken;
  };
  const Case cases[] = {{3, 3, true},  {3, 4, true},  {2, 1, true},  {1, 1, true},
                        {3, 2, false}, {3, 5, false}, {0, 3, false}, {4, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dimension " << c.dimension << ", z " << c.z);
    Bytes sgi = read_fixture("image.sgi");
    sgi[5] = uint8_t(c.dimension);
    sgi[11] = uint8_t(c.z);
    const Found got = detect_once(sgi, 512);
    if (c.taken)
      EXPECT_EQ(got, (Found{2, 0, 4, 512, 101 * 40 * c.z, 101}));
    else
      EXPECT_EQ(got, (Found{0, 512, 0, 0, 0, -1}));
  }
}

// Bytes the file does not hold: those of a value read past the end count as
// 0xFF when they are put together into the value.

// An S3M module of two instruments whose file ends inside the second
// instrument pointer: its high byte reads past the end, so the pointer is
// 0xFF00 plus its low byte and finds no instrument. (Read as 0, the pointer
// would name offset 0, which holds a sample instrument starting at 0.)
TEST(HeaderDetect, AnS3mPointerCutByTheEndOfTheFile) {
  Bytes s3m(99, 0);
  s3m[0] = 1;  // offset 0 read as an instrument: a sample at paragraph 0
  std::memcpy(&s3m[28], "\x1A\x10\0\0", 4);
  put_le16(s3m, 32, 0);  // orders
  put_le16(s3m, 34, 2);  // instruments
  s3m[41] = 0x13;
  std::memcpy(&s3m[44], "SCRM", 4);
  // Instrument 1 at paragraph 3 (offset 48): a sample at paragraph 16 of
  // 100 bytes, 8-bit mono.
  s3m[48] = 1;
  put_le16(s3m, 48 + 14, 16);
  put_le16(s3m, 48 + 16, 100);
  put_le16(s3m, 96, 3);
  s3m[98] = 0;  // pointer 2's low byte, the last byte of the file
  FILE* f = stream_of(s3m);
  int info = -1;
  EXPECT_EQ(detect_block_type(f, int(s3m.size()), 0, info), 2);
  EXPECT_EQ(ftell(f), 0);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(pending_block_type, 6);
  EXPECT_EQ(pending_header_length, 256);
  EXPECT_EQ(pending_data_length, 100);
  fclose(f);
  reset_pending();
}

// A TIFF whose strip offsets are held in an array that the file cuts after
// two bytes: the first offset reads 0xFFFF0064, a negative header length, so
// no header is taken and the scan runs into the end of the file. (Read as 0
// the offset would be 100.)
TEST(HeaderDetect, ATiffStripArrayCutByTheEndOfTheFile) {
  Bytes tif(92, 0);
  std::memcpy(&tif[0], "II*\0", 4);
  put_le32(tif, 4, 8);
  put_le16(tif, 8, 6);
  const int entries[6][4] = {{256, 3, 1, 10}, {257, 3, 1, 10}, {258, 3, 1, 8},
                             {259, 3, 1, 1},  {277, 3, 1, 1},  {273, 4, 10, 90}};
  for (int k = 0; k < 6; k++) {
    const size_t e = 10 + 12 * size_t(k);
    put_le16(tif, e, entries[k][0]);
    put_le16(tif, e + 2, entries[k][1]);
    put_le32(tif, e + 4, uint32_t(entries[k][2]));
    put_le32(tif, e + 8, uint32_t(entries[k][3]));
  }
  put_le16(tif, 90, 100);
  FILE* f = stream_of(tif);
  int info = -1;
  EXPECT_EQ(detect_block_type(f, 100000, 0, info), -1);
  EXPECT_EQ(ftell(f), 92);
  EXPECT_EQ(pending_header_length, 0);
  EXPECT_EQ(pending_data_length, 0);
  fclose(f);

  // The same directory with the whole array in the file is taken.
  tif.resize(200, 0);
  f = stream_of(tif);
  EXPECT_EQ(detect_block_type(f, 200, 0, info), 2);
  EXPECT_EQ(info, 10);
  EXPECT_EQ(pending_header_length, 100);
  EXPECT_EQ(pending_data_length, 100);
  fclose(f);
  reset_pending();
}

// An 8-bit BMP of one row: the 1078-byte header with its palette, then the
// row of pixels (zero).
Bytes bmp8_row(int width) {
  Bytes b(1078 + size_t((width + 3) & ~3), 0);
  b[0] = 'B';
  b[1] = 'M';
  put_le32(b, 10, 1078);
  put_le32(b, 14, 40);
  put_le32(b, 18, uint32_t(width));
  put_le32(b, 22, 1);
  b[26] = 1;
  b[28] = 8;
  for (int k = 0; k < 256; k++) b[54 + 4 * k] = b[55 + 4 * k] = b[56 + 4 * k] = uint8_t(k);
  return b;
}

// A little-endian 8-bit grey TIFF of one row of `width` pixels whose strip
// starts `strip` bytes after the header's first byte.
Bytes tiff8_row(int strip, int width) {
  Bytes b(size_t(strip + width), 0);
  std::memcpy(&b[0], "II*\0", 4);
  put_le32(b, 4, 8);
  const int entries[6][3] = {{256, 3, width}, {257, 3, 1}, {258, 3, 8}, {259, 3, 1}, {273, 4, strip}, {277, 3, 1}};
  put_le16(b, 8, 6);
  for (size_t k = 0; k < 6; k++) {
    const size_t e = 10 + 12 * k;
    put_le16(b, e, entries[k][0]);
    put_le16(b, e + 2, entries[k][1]);
    put_le32(b, e + 4, 1);
    put_le32(b, e + 8, uint32_t(entries[k][2]));
  }
  for (int k = 0; k < width; k++) b[size_t(strip + k)] = uint8_t(k);
  return b;
}

// The limits on a row's width and a strip's offset decide where blocks are
// cut: each at its limit and one step past it, between text. (The chunk
// skips' limits are above.)
TEST(HeaderDetect, WidthAndStripLimits) {
  const struct Case {
    const char* what;
    Bytes header;
    int header_length;  // 0: not accepted
    int type, data_length;
  } cases[] = {
      {"BMP width 196608", bmp8_row(196608), 1078, 4, 196608},
      {"BMP width 196609", bmp8_row(196609), 0, 0, 0},
      {"TIFF strip at 262143", tiff8_row(262143, 64), 262143, 4, 64},
      {"TIFF strip at 262144", tiff8_row(262144, 64), 0, 0, 0},
  };
  const long lead = 1000, tail = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_pending();
    const long size = long(c.header.size());
    std::vector<Block> want = laid_out({{0, lead + size + tail}});
    if (c.header_length) {
      EXPECT_EQ(c.header_length + c.data_length, size);
      want = laid_out({{0, lead}, {2, c.header_length}, {c.type, c.data_length, c.data_length}, {0, tail}});
    }
    EXPECT_EQ(cut_blocks(concat({text_bytes(size_t(lead)), c.header, text_bytes(size_t(tail))})), want);
  }
}

}  // namespace
