// Where two tests of the scan could both end a block on the same byte, the
// fixed order inside each byte decides: CD runs, JPEG, the file headers in
// their own order, x86 code. Also the edges of the x86 start and of the
// header hand-over that decide where blocks are cut.
#include <cstring>
#include <string>

#include "blocks/cd_codec.h"
#include "review_detect_support.h"

namespace {

using namespace review_detect;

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
TEST(ReviewDetectOrder, CdRunBeforeHeaders) {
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
TEST(ReviewDetectOrder, JpegBeforeHeaders) {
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
TEST(ReviewDetectOrder, PgmBeforeTga) {
  const Bytes tga = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 0, 8, '\n'};
  const Bytes all = concat({text_bytes(100), str("P5\n3 4\n255"), tga, text_bytes(100)});
  EXPECT_EQ(cut_blocks(all), laid_out({{0, 100}, {2, 28}, {4, 12, 3}, {0, 100 - 12}}));
  // The TGA alone, for comparison.
  reset_pending();
  EXPECT_EQ(cut_blocks(concat({text_bytes(100), tga, text_bytes(100)})),
            laid_out({{0, 100}, {2, 18}, {4, 12, 3}, {0, 100 - 12}}));
}

// A near call E8 to target, written at p (top displacement byte at p + 4).
void put_call(Bytes& b, size_t p, long target) {
  b[p] = 0xE8;
  put_le32(b, p + 1, uint32_t(target - long(p) - 5));
}

// The headers come before the x86 test: a TGA header whose descriptor byte
// (offset 17) completes the fifth call to one target, the one that would start
// an "exe" block.
TEST(ReviewDetectOrder, HeadersBeforeX86) {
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
TEST(ReviewDetectOrder, ConditionalJumpsStartExeAtTheirOpcode) {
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
TEST(ReviewDetectOrder, AGapForgetsTheFirstMatchedCall) {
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
TEST(ReviewDetectOrder, HeaderLengthZeroAndTopDownBitmaps) {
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
TEST(ReviewDetectOrder, HeadersStartingBeforeTheScanAreNotSeen) {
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
TEST(ReviewDetectOrder, AFrameInsideASegmentIsNotAFrame) {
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
