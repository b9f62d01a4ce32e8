// The chunk walk of the WAV and AIFF headers: chunks before the sound data
// are skipped by their sizes (AIFF chunks padded to an even size), up to a
// limit of 1048575 (WAV) or 1024 (AIFF) skipped bytes.
#include <cstring>
#include <string>

#include "review_detect_support.h"

namespace {

using namespace review_detect;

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

TEST(ReviewDetectChunks, ChunksBeforeTheSoundAreSkippedBySize) {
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
TEST(ReviewDetectChunks, ANegativeSkipWaitsForTheNextRiff) {
  const Bytes bad = wav(uint32_t(-100), 4);
  const Bytes good = wav(4, 4);
  const Bytes all = concat({text_bytes(300), bad, text_bytes(100), good, text_bytes(200)});
  const long at = 300 + long(bad.size()) + 100;
  EXPECT_EQ(cut_blocks(all), laid_out({{0, at}, {2, 44 + 12}, {6, 400, 3}, {0, 200}}));
}

}  // namespace
