// Decisions on how detection treats what the file does not hold: bytes of a
// side read past the end count as 0xFF when they are put together into a
// value, and a sector that fails as form 1 is tried as form 2 whatever its
// mode byte says.
#include <cstring>

#include "blocks/cd_codec.h"
#include "review_detect_support.h"

namespace {

using namespace review_detect;

// An S3M module of two instruments whose file ends inside the second
// instrument pointer: its high byte reads past the end, so the pointer is
// 0xFF00 plus its low byte and finds no instrument. (Read as 0, the pointer
// would name offset 0, which holds a sample instrument starting at 0.)
TEST(ReviewDetectReadings, AnS3mPointerCutByTheEndOfTheFile) {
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
TEST(ReviewDetectReadings, ATiffStripArrayCutByTheEndOfTheFile) {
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

// A form 2 sector whose mode byte reads 1: the first attempt builds mode 1
// and fails, the second one builds form 2 over the same mode byte and
// matches, so the result is mode + form - 1 = 2.
TEST(ReviewDetectReadings, AFormTwoSectorWithModeByteOneVerifiesAsTwo) {
  const Bytes iso = read_fixture("iso_head.bin");
  unsigned char s[kCdSectorSize] = {};
  s[13] = 0x02;
  s[15] = 3;
  s[18] = 0x20;
  std::memcpy(s + 24, iso.data(), 2324);
  cd_sector_rebuild(s, -1, 0);
  ASSERT_EQ(s[15], 2);
  s[15] = 1;  // form 2's EDC covers bytes 16..2347 only
  unsigned char copy[kCdSectorSize];
  std::memcpy(copy, s, sizeof copy);
  EXPECT_EQ(cd_sector_rebuild(s, -1, 1), 2);
  EXPECT_EQ(std::memcmp(copy, s, sizeof copy), 0);
  EXPECT_EQ(cd_sector_rebuild(s, 0x000174, 1), 2);  // 00:01:74 + one frame = 00:02:00
  // Rebuilding honours the mode byte: mode 1, form 1.
  EXPECT_EQ(cd_sector_rebuild(s, -1, 0), 1);
  EXPECT_EQ(s[15], 1);
}

}  // namespace
