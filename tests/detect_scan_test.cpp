// Where the scan cuts: CD runs, JPEG ends, x86 starts and ends, the header
// hand-over across calls and files, the guards on crafted headers, and the
// order of the tests in a byte.
#include <climits>
#include <cstring>
#include <string>

#include "blocks/cd_codec.h"
#include "blocks/header_detect.h"
#include "detect_support.h"

namespace {

// count sectors of a kind with consecutive addresses from 00:02:00; the
// sector numbered `new_subheader_from` and later ones get another sub-header,
// `address_gap_at` skips a frame.
Bytes sectors(int kind, int count, int new_subheader_from = 1 << 30, int address_gap_at = 1 << 30) {
  const Bytes user = read_fixture("iso_head.bin");
  Bytes out;
  int frame = 0;
  for (int s = 0; s < count; s++) {
    if (s == address_gap_at) frame++;
    unsigned char b[kCdSectorSize] = {};
    b[13] = 0x02;
    b[14] = uint8_t((frame / 10) << 4 | frame % 10);
    b[15] = uint8_t(kind == 1 ? 1 : kind == 2 ? 2 : 3);
    b[16] = s >= new_subheader_from ? 2 : 1;
    b[18] = kind == 3 ? 0x20 : 0x08;
    std::memcpy(b + 24 - (kind == 1 ? 8 : 0), user.data() + size_t(s) * 2048, 2048);
    cd_sector_rebuild(b, -1, 0);
    out.insert(out.end(), b, b + kCdSectorSize);
    frame++;
  }
  return out;
}

TEST(DetectScan, CdRunsStartAtTheirFirstSectorAndEndAtTheLimit) {
  const Bytes run = sectors(1, 3);
  FILE* f = stream_of(run);
  int info = 0;
  EXPECT_EQ(detect_block_type(f, int(run.size()), 0, info), 8);
  EXPECT_EQ(info, 1);
  EXPECT_EQ(ftell(f), 0);
  info = 0;
  EXPECT_EQ(detect_block_type(f, int(run.size()), 8, info), 8);
  EXPECT_EQ(info, 0);  // untouched
  EXPECT_EQ(ftell(f), long(run.size()));
  fclose(f);

  // One sector alone cannot be verified: 8 more bytes are needed.
  EXPECT_EQ(cut_blocks(sectors(1, 1)), laid_out({{0, kCdSectorSize}}));
  // Seven FF bytes at the very start open no run; the next sector does.
  const Bytes two = sectors(1, 3);
  EXPECT_EQ(cut_blocks(Bytes(two.begin() + 1, two.end())),
            laid_out({{0, kCdSectorSize - 1}, {8, 2 * kCdSectorSize, 1}}));
}

// A run whose first sector has the (non-BCD) address 00 00 0A: that is the
// end marker's value, so the run ends after it although the next sector's
// address 00 00 11 follows it as one frame more.
TEST(DetectScan, TheEndMarkerIsThePlainAddressValueTen) {
  Bytes run = sectors(1, 4);
  const unsigned char frames[4] = {0x0A, 0x11, 0x12, 0x13};
  for (int s = 0; s < 4; s++) {
    unsigned char* b = &run[size_t(s) * kCdSectorSize];
    b[13] = 0;
    b[14] = frames[s];
    cd_sector_rebuild(b, -1, 0);
  }
  EXPECT_EQ(cut_blocks(concat({run, text_bytes(100)})),
            laid_out({{8, kCdSectorSize, 1}, {8, 3 * kCdSectorSize, 1}, {0, 100}}));
}

TEST(DetectScan, CdRunsEndAtASubheaderChangeOrAnAddressGap) {
  const Bytes tail = text_bytes(100);
  // The third sector (numbered 2) carries a new sub-header: the run keeps it
  // and ends at the start of the fourth; the rest is a new run.
  for (int kind = 2; kind <= 3; kind++)
    EXPECT_EQ(cut_blocks(concat({sectors(kind, 6, 2), tail})),
              laid_out({{8, 3 * kCdSectorSize, kind}, {8, 3 * kCdSectorSize, kind}, {0, 100}}));
  // Mode 1 has no sub-header; a skipped frame ends the run at that sector.
  EXPECT_EQ(cut_blocks(concat({sectors(1, 5, 1 << 30, 3), tail})),
            laid_out({{8, 3 * kCdSectorSize, 1}, {8, 2 * kCdSectorSize, 1}, {0, 100}}));
}

Bytes jpeg_head() {
  // A real baseline image up to and including its SOS segment.
  const Bytes jpeg = read_fixture("baseline.jpg");
  for (size_t k = 2; k + 3 < jpeg.size(); k++)
    if (jpeg[k] == 0xFF && jpeg[k + 1] == 0xDA)
      return Bytes(jpeg.begin(), jpeg.begin() + long(k) + 2 + (jpeg[k + 2] << 8 | jpeg[k + 3]));
  ADD_FAILURE() << "no SOS";
  return {};
}

TEST(DetectScan, JpegScanDataEndsAtAMarkerOtherThanRestartOrStuffing) {
  const Bytes head = jpeg_head();
  const Bytes scan = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56};
  const Bytes rest = text_bytes(500);
  const long jl = long(head.size() + scan.size());
  EXPECT_EQ(cut_blocks(concat({rest, head, scan, {0xFF, 0xD9}, rest})), laid_out({{0, 500}, {1, jl + 2}, {0, 500}}));
  EXPECT_EQ(cut_blocks(concat({rest, head, scan, {0xFF, 0xFF, 0x01}, rest})),
            laid_out({{0, 500}, {1, jl + 2}, {0, 501}}));
  EXPECT_EQ(cut_blocks(concat({rest, head, scan})), laid_out({{0, 500}, {1, jl}}));
}

// A start of image whose scan does not come within 262144 bytes is dropped,
// so that a later image is found at its own start.
TEST(DetectScan, AJpegStartWithoutAScanIsForgotten) {
  const Bytes lone = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  const Bytes jpeg = read_fixture("baseline.jpg");
  for (long gap : {1000L, 263000L}) {
    SCOPED_TRACE(gap);
    const Bytes b = concat({text_bytes(100), lone, text_bytes(size_t(gap)), jpeg, text_bytes(100)});
    const long lone_at = 100, real_at = 100 + long(lone.size()) + gap;
    if (gap < 200000)
      // Still pending: the real image's frame and scan complete the old start.
      EXPECT_EQ(cut_blocks(b), laid_out({{0, lone_at}, {1, real_at - lone_at + long(jpeg.size())}, {0, 100}}));
    else
      EXPECT_EQ(cut_blocks(b), laid_out({{0, real_at}, {1, long(jpeg.size())}, {0, 100}}));
  }
}

// A start of image is forgotten at the first byte more than 262144 bytes
// after it with no scan found, after that byte's scan test: a scan marker
// completed 262145 bytes after the start still opens the image there.
TEST(DetectScan, AJpegStartIsForgottenOneByteAfterItsLimit) {
  const Bytes lone = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  const Bytes jpeg = read_fixture("baseline.jpg");
  long sos = 0;  // index of the DA byte of the image's first FF DA
  for (size_t k = 1; k < jpeg.size() && !sos; k++)
    if (jpeg[k - 1] == 0xFF && jpeg[k] == 0xDA) sos = long(k);
  ASSERT_GT(sos, 0);
  const long lone_at = 100, start = lone_at + 3;  // the start index is the E0's
  for (long distance : {262145L, 262146L}) {
    SCOPED_TRACE(distance);
    // The image's scan marker lies `distance` bytes after the lone start.
    const long real_at = start + distance - sos;
    const long gap = real_at - lone_at - long(lone.size());
    const Bytes b = concat({text_bytes(100), lone, text_bytes(size_t(gap)), jpeg, text_bytes(100)});
    if (distance == 262145)
      EXPECT_EQ(cut_blocks(b), laid_out({{0, lone_at}, {1, real_at - lone_at + long(jpeg.size())}, {0, 100}}));
    else  // the image's own start came before the old one was forgotten
      EXPECT_EQ(cut_blocks(b), laid_out({{0, long(b.size())}}));
  }
}

// A near call: E8 and a 32-bit displacement to target, written at p.
void put_call(Bytes& b, size_t p, long target) {
  b[p] = 0xE8;
  put_le32(b, p + 1, uint32_t(target - long(p) - 5));
}

TEST(DetectScan, X86BlocksNeedFourRepeatedTargetsInARow) {
  struct Case {
    const char* what;
    std::vector<long> targets;  // one call every `spacing` bytes from 100
    long exe_begin;             // -1: no "exe" block
    long spacing = 10;
  };
  const Case cases[] = {
      {"four repeats", {5000, 5000, 5000, 5000, 5000}, 99},
      {"three repeats", {5000, 5000, 5000, 5000}, -1},
      {"a miss resets the count, not the first", {5000, 5000, 5000, 7000, 5000, 5000, 5000, 5000}, 99},
      {"a miss between pairs", {5000, 5000, 6000, 5000, 5000}, -1},
      // A repeat counts when the target was last seen at most 2047 bytes
      // before. (At 2048 the displacement's low byte repeats as well, which
      // fails on its own.)
      {"repeats 2047 bytes apart", {5000, 5000, 5000, 5000, 5000}, 99, 2047},
      {"repeats 2048 bytes apart", {5000, 5000, 5000, 5000, 5000}, -1, 2048},
      {"repeats 2049 bytes apart", {5000, 5000, 5000, 5000, 5000}, -1, 2049},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = text_bytes(size_t(100 + c.spacing * long(c.targets.size()) + 20000));
    for (size_t k = 0; k < c.targets.size(); k++) put_call(b, size_t(100 + c.spacing * long(k)), c.targets[k]);
    const auto blocks = cut_blocks(b);
    if (c.exe_begin < 0) {
      EXPECT_EQ(blocks, laid_out({{0, long(b.size())}}));
      continue;
    }
    // The block ends at the top displacement byte of the last call.
    const long last = 100 + c.spacing * long(c.targets.size() - 1) + 4;
    EXPECT_EQ(blocks, laid_out({{0, c.exe_begin}, {7, last - c.exe_begin}, {0, long(b.size()) - last}}));
  }
}

// An "exe" block ends at its last accepted call once 16384 bytes pass
// without another; a call accepted at the byte that passes the limit still
// counts, as the call is looked at before the gap.
TEST(DetectScan, AnExeBlockEndsAfter16384BytesWithoutARepeat) {
  const struct Case {
    long gap;  // from the last call of the block to the next accepted one
    bool continues;
  } cases[] = {{16385, true}, {16386, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    const long last = 144;  // top byte of the fifth call from 100, 10 apart
    const long next = last + c.gap;
    Bytes b = text_bytes(size_t(next + 20000));
    for (size_t k = 0; k < 5; k++) put_call(b, 100 + 10 * k, 5000);
    // A pair to another target: the second call of it is accepted.
    put_call(b, size_t(next - 14), 9001);
    put_call(b, size_t(next - 4), 9001);
    if (c.continues)
      EXPECT_EQ(cut_blocks(b), laid_out({{0, 99}, {7, next - 99}, {0, long(b.size()) - next}}));
    else
      EXPECT_EQ(cut_blocks(b), laid_out({{0, 99}, {7, last - 99}, {0, long(b.size()) - last}}));
  }
}

TEST(DetectScan, AnExeScanWithoutCandidatesEndsAtItsStart) {
  const Bytes b = text_bytes(20000);
  FILE* f = stream_of(b);
  int info = 0;
  EXPECT_EQ(detect_block_type(f, int(b.size()), 7, info), 0);
  EXPECT_EQ(ftell(f), 0);
  fclose(f);
}

Bytes wav_header(int data_size) {
  Bytes h = str("RIFF....WAVEfmt ");
  h.resize(44);
  put_le32(h, 4, uint32_t(36 + data_size));
  put_le32(h, 16, 16);
  put_le16(h, 20, 1);
  put_le16(h, 22, 1);
  put_le32(h, 24, 8000);
  put_le32(h, 28, 8000);
  put_le16(h, 32, 1);
  put_le16(h, 34, 8);
  std::memcpy(&h[36], "data", 4);
  put_le32(h, 40, uint32_t(data_size));
  return h;
}

TEST(DetectScan, APendingDataLengthCarriesIntoTheNextFile) {
  const Bytes first = concat({text_bytes(1000), wav_header(3956)});
  EXPECT_EQ(cut_blocks(first), laid_out({{0, 1000}, {2, 44}}));
  EXPECT_EQ(pending_data_length, 3956);
  // The next file's first block ends at the leftover length.
  EXPECT_EQ(cut_blocks(text_bytes(5000)), laid_out({{0, 3956}, {0, 1044}}));
  EXPECT_EQ(pending_data_length, 0);

  // Shorter than the leftover: cut to one byte, scanning resumes after it.
  cut_blocks(first);
  EXPECT_EQ(cut_blocks(text_bytes(3000)), laid_out({{0, 1}, {0, 2999}}));
}

// An 8-bit BMP header with its palette, offset-bits, width and height given.
Bytes bmp8_header(uint32_t offset_bits, uint32_t width, uint32_t height) {
  Bytes h(1078, 0);
  h[0] = 'B';
  h[1] = 'M';
  put_le32(h, 10, offset_bits);
  put_le32(h, 14, 40);
  put_le32(h, 18, width);
  put_le32(h, 22, height);
  h[26] = 1;
  h[28] = 8;
  for (int k = 0; k < 256; k++) h[54 + 4 * k] = h[55 + 4 * k] = h[56 + 4 * k] = uint8_t(k);
  return h;
}

TEST(DetectScan, HeaderFieldsWrapAndLengthsAreChecked) {
  const Bytes text = text_bytes(1000), tail = text_bytes(700);
  struct Case {
    const char* what;
    Bytes header;
    std::vector<Block> blocks;
  };
  const Case cases[] = {
      {"width -1: row and data 0, typed like its data", bmp8_header(1078, 0xFFFFFFFF, 40),
       laid_out({{0, 1000}, {2, 1078}, {4, 700, 0}})},
      {"height INT_MIN keeps its sign: data 304 * INT_MIN wraps to 0",
       [] {
         Bytes h = bmp8_header(54, 101, 0x80000000u);
         h[28] = 24;
         return h;
       }(),
       laid_out({{0, 1000}, {2, 54}, {5, 1024 + 700, 304}})},
      {"offset-bits negative", bmp8_header(0x80000000u, 101, 40), laid_out({{0, 2778}})},
      {"both lengths 0: no header", bmp8_header(0, 0xFFFFFFFF, 40), laid_out({{0, 2778}})},
      {"P5 width -1", str("P5\n-1 40\n255\n"), laid_out({{0, 1713}})},
      {"P4 width -1: row 0", str("P4\n-1 40\n"), laid_out({{0, 1000}, {2, 9}, {3, 700, 0}})},
      {"SGI 65535 x 65535 x 3 wraps negative", Bytes{0x01, 0xDA, 0, 1, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0, 3},
       laid_out({{0, 1712}})},
      {"a width token of 31 characters fits", str("P5\n" + std::string(29, '0') + "3 40\n255\n"),
       laid_out({{0, 1000}, {2, 41}, {4, 120, 3}, {0, 580}})},
      {"one more and the token overflows", str("P5\n" + std::string(30, '0') + "3 40\n255\n"), laid_out({{0, 1742}})},
      {"a new signature replaces the candidate before its test of that byte", str("P5\n3 40\n2P5\n3 40\n255\n"),
       laid_out({{0, 1009}, {2, 12}, {4, 120, 3}, {0, 580}})},
      {"a comment line after the magic", str("P5\n# zorvel\n3 40\n255\n"),
       laid_out({{0, 1000}, {2, 21}, {4, 120, 3}, {0, 580}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pending_header_length = pending_data_length = 0;
    EXPECT_EQ(cut_blocks(concat({text, c.header, tail})), c.blocks);
  }
}

TEST(DetectScan, HeaderNumbersSaturate) {
  struct Case {
    const char* token;
    int value;
  };
  const Case cases[] = {{"\n640", 640},
                        {" -12x", -12},
                        {"+7", 7},
                        {"", 0},
                        {"\nabc", 0},
                        {"\t\v\f\r 5", 5},
                        {"99999999999", INT_MAX},
                        {"-99999999999", INT_MIN},
                        {"-2147483648", INT_MIN},
                        {"2147483647", INT_MAX},
                        {"- 5", 0}};
  for (const Case& c : cases) EXPECT_EQ(parse_header_number(c.token, int(strlen(c.token))), c.value) << c.token;
}

TEST(DetectScan, TiffFieldsStartAfreshAtEachSignature) {
  // First directory: everything but a strip inside the scan. Second: only a
  // strip and the sample format, which must not borrow the first one's size.
  Bytes b = text_bytes(4000);
  auto dir = [&](size_t at, size_t ifd, std::vector<std::array<int, 3>> entries) {
    std::memcpy(&b[at], "II*\0", 4);
    put_le32(b, at + 4, uint32_t(ifd));
    put_le16(b, at + ifd, int(entries.size()));
    for (size_t k = 0; k < entries.size(); k++) {
      size_t e = at + ifd + 2 + 12 * k;
      put_le16(b, e, entries[k][0]);
      put_le16(b, e + 2, entries[k][1]);
      put_le32(b, e + 4, 1);
      put_le32(b, e + 8, uint32_t(entries[k][2]));
    }
  };
  dir(100, 16, {{256, 3, 10}, {257, 3, 10}, {258, 3, 8}, {259, 3, 1}, {277, 3, 1}, {273, 4, 900000}});
  dir(400, 16, {{258, 3, 8}, {259, 3, 1}, {277, 3, 1}, {273, 4, 200}});
  EXPECT_EQ(cut_blocks(b), laid_out({{0, 4000}}));
  // With its own size the second one is taken.
  dir(400, 16, {{256, 3, 10}, {257, 3, 10}, {258, 3, 8}, {259, 3, 1}, {277, 3, 1}, {273, 4, 200}});
  EXPECT_EQ(cut_blocks(b), laid_out({{0, 400}, {2, 200}, {4, 100, 10}, {0, 3300}}));
}

TEST(DetectScan, AShortFileEndsTheScanWithMinusOne) {
  const Bytes b = text_bytes(300);
  FILE* f = stream_of(b);
  int info = 0;
  EXPECT_EQ(detect_block_type(f, 1000, 0, info), -1);
  EXPECT_EQ(ftell(f), 300);
  fclose(f);
}

// Every fixture cut short at many places, scanned for the size it would have
// had: the shortness always shows, either as a -1 result or as a block that
// reaches past the end (which the block coder meets when it reads); scanned
// for what it holds it covers exactly that. Nothing hangs.
TEST(DetectScan, TruncatedFilesOfEveryFormatEndCleanly) {
  const char* fixtures[] = {"mono8.wav",  "stereo16.wav", "list8.wav",    "mono16.aiff", "module.mod",
                            "module.s3m", "bmp24.bmp",    "bmp8.bmp",     "bmp1.bmp",    "image.pbm",
                            "image.pgm",  "image.ppm",    "image.sgi",    "rgb.tif",     "strips.tif",
                            "rgb.tga",    "mapped.tga",   "baseline.jpg", "x86.bin",     "iso_head.bin"};
  const Bytes cd = sectors(2, 3);
  for (const char* name : fixtures) {
    const Bytes whole = concat({text_bytes(50), std::string(name) == "iso_head.bin" ? cd : read_fixture(name)});
    for (size_t cut : {size_t(51), size_t(60), size_t(80), size_t(95), size_t(100), size_t(600), size_t(1100),
                       size_t(1200), whole.size() / 2, whole.size() - 1}) {
      if (cut >= whole.size()) continue;
      SCOPED_TRACE(testing::Message() << name << " cut at " << cut);
      pending_header_length = pending_data_length = 0;
      const Bytes part(whole.begin(), whole.begin() + long(cut));
      FILE* f = stream_of(part);
      bool early = false;
      auto blocks = cut_blocks(f, int(whole.size()), &early);
      fclose(f);
      long covered = 0;
      for (const Block& bl : blocks) covered += bl.length;
      EXPECT_TRUE(early || covered > long(cut));
      pending_header_length = pending_data_length = 0;
      covered = 0;
      for (const Block& bl : cut_blocks(part)) covered += bl.length;
      EXPECT_EQ(covered, long(cut));
    }
  }
}

// Headers made to cost the most side reads: S3M modules claiming 65535
// instruments, TIFF directories of 255 entries at every 4 bytes.
TEST(DetectScan, CraftedHeadersKeepTheScanBounded) {
  Bytes s3m;
  for (int k = 0; k < 400; k++) {
    Bytes h(48, 0);
    std::memcpy(&h[28], "\x1A\x10\0\0", 4);
    put_le16(h, 32, 0);
    put_le16(h, 34, 65535);
    h[41] = 0x13;
    std::memcpy(&h[44], "SCRM", 4);
    s3m.insert(s3m.end(), h.begin(), h.end());
  }
  EXPECT_EQ(cut_blocks(s3m), laid_out({{0, long(s3m.size())}}));

  // Signatures every 8 bytes, all pointing at one directory of 255 entries.
  Bytes tiff(160000, 0);
  const size_t dir = 150000;
  for (size_t at = 0; at < 100000; at += 8) {
    std::memcpy(&tiff[at], "II*\0", 4);
    put_le32(tiff, at + 4, uint32_t(dir - at));
  }
  tiff[dir] = 255;
  for (int k = 0; k < 255; k++) {
    put_le16(tiff, dir + 2 + 12 * k, 256 + k % 2);
    put_le16(tiff, dir + 4 + 12 * k, 3);
  }
  EXPECT_EQ(cut_blocks(tiff), laid_out({{0, long(tiff.size())}}));
}

// Where two tests of the scan could both end a block on the same byte, the
// fixed order inside each byte decides: CD runs, JPEG, the file headers in
// their own order, x86 code. Also the edges of the x86 start and of the
// header hand-over that decide where blocks are cut.

// A mode 1 sector at 00:02:00 (plus frame) whose user data is text with a
// line feed at user byte 7, sector byte 23, where its verification runs.
Bytes mode1_sector(int frame, size_t text_from) {
  unsigned char b[kCdSectorSize] = {};
  b[13] = 0x02;
  b[14] = uint8_t(frame);
  b[15] = 1;
  const Bytes user = text_bytes(2048, text_from);
  std::memcpy(b + 16, user.data(), 2048);
  for (int k = 16; k < 23; k++) b[k] = 'a' + k % 7;
  b[23] = '\n';
  cd_sector_rebuild(b, -1, 0);
  return Bytes(b, b + kCdSectorSize);
}

// The CD check runs before the header detectors: a PGM whose maxval token
// holds the first 23 bytes of a sector and ends at its byte 23 would be
// accepted there, but the sector's verification on that byte wins.
TEST(DetectScan, CdRunBeforeHeaders) {
  const Bytes pgm = str("P5\n3 4\n255");
  const Bytes all = concat({text_bytes(100), pgm, mode1_sector(0, 0), mode1_sector(1, 2048), text_bytes(100)});
  EXPECT_EQ(cut_blocks(all), laid_out({{0, 110}, {8, 2 * kCdSectorSize, 1}, {0, 100}}));

  // Without the sector's second half the check does not run there (the sector
  // is not inside the scan with 8 more bytes) and the PGM is taken.
  const Bytes lone = mode1_sector(0, 0);
  reset_pending();
  const Bytes cut = concat({text_bytes(100), pgm, Bytes(lone.begin(), lone.begin() + 40)});
  EXPECT_EQ(cut_blocks(cut), laid_out({{0, 100}, {2, 10 + 24}, {4, 12, 3}, {0, 40 - 24 - 12}}));
}

// The JPEG tests run before the header detectors: an AIFF header placed after
// a JPEG frame header, whose sound chunk's size ends in FF DA, completes the
// JPEG's start of scan and the AIFF's acceptance on one byte. The default
// scan returns the JPEG; the JPEG's own scan meets the same byte without
// returning and then accepts the AIFF, which so ends the "jpeg" block.
TEST(DetectScan, JpegBeforeHeaders) {
  const Bytes jpeg_head = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                           // start of frame 0: 8-bit samples, 4 x 4, one component
                           0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x11, 0x00};
  Bytes aiff(54, 0);
  std::memcpy(&aiff[0], "FORM", 4);
  std::memcpy(&aiff[8], "AIFFCOMM", 8);
  aiff[19] = 18;  // the COMM chunk's size, not read
  aiff[21] = 1;   // channels
  aiff[27] = 16;  // bits
  std::memcpy(&aiff[38], "SSND", 4);
  aiff[42] = 0;
  aiff[43] = 0;
  aiff[44] = 0xFF;
  aiff[45] = 0xDA;  // size 0xFFDA: data 0xFFDA - 8
  const long data = 0xFFDA - 8;
  const Bytes all = concat({text_bytes(100), jpeg_head, aiff, text_bytes(size_t(data) + 300)});
  const long jpeg_len = long(jpeg_head.size());
  EXPECT_EQ(cut_blocks(all), laid_out({{0, 100}, {1, jpeg_len}, {2, 54}, {6, data, 6}, {0, 300}}));
}

// Among the headers PBM/PGM/PPM comes before TGA: a grey TGA header inside a
// PGM's maxval token, whose descriptor byte is the line feed that ends it.
TEST(DetectScan, PgmBeforeTga) {
  const Bytes tga = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 0, 8, '\n'};
  const Bytes all = concat({text_bytes(100), str("P5\n3 4\n255"), tga, text_bytes(100)});
  EXPECT_EQ(cut_blocks(all), laid_out({{0, 100}, {2, 28}, {4, 12, 3}, {0, 100 - 12}}));
  // The TGA alone, for comparison.
  reset_pending();
  EXPECT_EQ(cut_blocks(concat({text_bytes(100), tga, text_bytes(100)})),
            laid_out({{0, 100}, {2, 18}, {4, 12, 3}, {0, 100 - 12}}));
}

// A near call E8 to target, written at p (top displacement byte at p + 4).
// The headers come before the x86 test: a TGA header whose descriptor byte
// (offset 17) completes the fifth call to one target, the one that would start
// an "exe" block.
TEST(DetectScan, HeadersBeforeX86) {
  Bytes b = text_bytes(2000);
  const long target = 5000;
  for (size_t k = 0; k < 4; k++) put_call(b, 100 + 10 * k, target);
  const size_t t0 = 200;  // TGA offset 0
  const size_t top = t0 + 17;
  // The candidate at offset 17: E8 at offset 13 (the width's high byte), the
  // displacement's low byte at offset 14 (the height's low byte) chosen so
  // that its target is the calls' target.
  const uint8_t r = uint8_t((target - 1 - long(top)) & 0xFF);
  ASSERT_NE(r, 0);
  const Bytes tga = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0xE8, r, 0, 8, 0};
  std::memcpy(&b[t0], tga.data(), tga.size());

  // Without the header (byte 16 not the depth) the fifth call starts "exe"
  // one byte before the first call.
  Bytes no_header = b;
  no_header[t0 + 16] = 9;
  FILE* f = stream_of(no_header);
  int info = -5;
  EXPECT_EQ(detect_block_type(f, int(b.size()), 0, info), 7);
  EXPECT_EQ(ftell(f), 99);
  fclose(f);

  reset_pending();
  f = stream_of(b);
  EXPECT_EQ(detect_block_type(f, int(b.size()), 0, info), 2);
  EXPECT_EQ(ftell(f), long(t0));
  EXPECT_EQ(info, 0xE810);
  EXPECT_EQ(pending_block_type, 4);
  EXPECT_EQ(pending_header_length, 18);
  EXPECT_EQ(pending_data_length, 0xE810 * r);
  fclose(f);
  reset_pending();
}

// An "exe" block of 0F 8x jumps begins at the 0F byte of the first one (first
// - 5), and ends at the top displacement byte of the last one.
TEST(DetectScan, ConditionalJumpsStartExeAtTheirOpcode) {
  Bytes b = text_bytes(300 + 20000);
  const long target = 6000;
  const size_t first = 100;
  for (size_t k = 0; k < 5; k++) {
    const size_t p = first + 10 * k;
    b[p] = 0x0F;
    b[p + 1] = 0x85;
    put_le32(b, p + 2, uint32_t(target - long(p) - 6));
  }
  const long last = long(first) + 40 + 5;
  EXPECT_EQ(cut_blocks(b), laid_out({{0, long(first)}, {7, last - long(first)}, {0, long(b.size()) - last}}));
}

// In a default scan a gap of more than 16384 bytes after the last accepted
// call forgets the earliest matched position: calls after the gap start
// the block at their own first call, not at the earlier ones.
TEST(DetectScan, AGapForgetsTheFirstMatchedCall) {
  Bytes b = text_bytes(40000);
  const long target = 30000;
  for (size_t k = 0; k < 3; k++) put_call(b, 100 + 10 * k, target);  // two accepted
  for (size_t k = 0; k < 5; k++) put_call(b, 20000 + 10 * k, target);
  const auto blocks = cut_blocks(b);
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], (Block{0, 0, 19999, -1}));  // one byte before the first call after the gap
  EXPECT_EQ(blocks[1].type, 7);
}

// Header hand-over edges: a header length of 0 makes the "hdr" block span
// the data length, after which the scan resumes with type 0; a top-down BMP
// (negative height) gives the lengths of the bottom-up one.
TEST(DetectScan, HeaderLengthZeroAndTopDownBitmaps) {
  Bytes bmp = read_fixture("bmp8.bmp");  // 101 x 40, 8 bits, pixels at 1078
  const Bytes pre = text_bytes(1000), post = text_bytes(500, 1000);
  const long rest = long(bmp.size()) - 1078 - 104 * 40 + 500;
  struct Case {
    const char* what;
    uint32_t offset_bits, height;
    std::vector<Block> blocks;
  };
  const Case cases[] = {
      {"bottom-up", 1078, 40, laid_out({{0, 1000}, {2, 1078}, {4, 104 * 40, 104}, {0, rest}})},
      {"top-down", 1078, uint32_t(-40), laid_out({{0, 1000}, {2, 1078}, {4, 104 * 40, 104}, {0, rest}})},
      {"header length 0", 0, 40, laid_out({{0, 1000}, {2, 104 * 40}, {0, long(bmp.size()) - 104 * 40 + 500}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_pending();
    put_le32(bmp, 10, c.offset_bits);
    put_le32(bmp, 22, c.height);
    EXPECT_EQ(cut_blocks(concat({pre, bmp, post})), c.blocks);
  }
}

// A TGA or S3M header whose offset 0 is the byte just before the scan's
// start is not seen, although the zero byte assumed before the start would
// complete the TGA's signature.
TEST(DetectScan, HeadersStartingBeforeTheScanAreNotSeen) {
  for (const char* name : {"grey.tga", "module.s3m"}) {
    SCOPED_TRACE(name);
    reset_pending();
    const Bytes file = read_fixture(name);
    const Bytes whole = concat({file, text_bytes(100)});
    const auto found = cut_blocks(whole);  // found from its start
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].type, 2);
    EXPECT_EQ(found[0].begin, 0);
    reset_pending();
    const Bytes late(whole.begin() + 1, whole.end());
    EXPECT_EQ(cut_blocks(late), laid_out({{0, long(late.size())}}));
  }
}

// A JPEG's segment chain is walked by the segment lengths: a start-of-frame-0
// pattern inside a comment segment is not a frame, so a progressive image
// that holds one yields no "jpeg" block.
TEST(DetectScan, AFrameInsideASegmentIsNotAFrame) {
  Bytes jpeg = read_fixture("progressive.jpg");
  const size_t after_app0 = 4 + size_t(jpeg[4] << 8 | jpeg[5]);
  const Bytes comment = {0xFF, 0xFE, 0x00, 0x07, 0xFF, 0xC0, 0x00, 0x11, 0x08};
  jpeg.insert(jpeg.begin() + long(after_app0), comment.begin(), comment.end());
  const Bytes all = concat({text_bytes(100), jpeg, text_bytes(100)});
  EXPECT_EQ(cut_blocks(all), laid_out({{0, long(all.size())}}));
  // The same segment in front of a real frame 0 is walked over.
  Bytes base = read_fixture("baseline.jpg");
  const size_t at = 4 + size_t(base[4] << 8 | base[5]);
  base.insert(base.begin() + long(at), comment.begin(), comment.end());
  reset_pending();
  EXPECT_EQ(cut_blocks(concat({text_bytes(100), base, text_bytes(100)})),
            laid_out({{0, 100}, {1, long(base.size())}, {0, 100}}));
}

}  // namespace
