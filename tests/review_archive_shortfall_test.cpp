// An input that holds fewer bytes than its listed size: every missing byte is
// coded as 255 and counted, also when a detected header's data block is what
// runs past the end, so the file driver's message never understates it.
#include <gtest/gtest.h>

#include <string>

#include "blocks/block_format.h"
#include "blocks/segment.h"
#include "core/coding_state.h"

namespace {

std::string read_all(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
  for (int c; (c = getc(f)) != EOF;) s += char(c);
  fclose(f);
  return s;
}

// Level-0 stream of compress_segment over `data` listed as `listed` bytes.
std::string segment(const std::string& data, int listed) {
  FILE* in = tmpfile();
  fwrite(data.data(), 1, data.size(), in);
  rewind(in);
  FILE* archive = tmpfile();
  {
    ArithmeticCoder coder(CoderMode::compress, archive);
    ByteString name;
    compress_segment(in, listed, coder, name, 0, 0, 0);
  }
  fclose(in);
  std::string out;
  rewind(archive);
  for (int c; (c = getc(archive)) != EOF;) out += char(c);
  fclose(archive);
  return out;
}

TEST(InputShortfall, MissingBytesInsideADetectedDataBlockAreCounted) {
  compression_level = 0;
  const std::string wav = read_all(std::string(ZORVEL_TEST_DATA) + "/detect/mono8.wav");
  ASSERT_EQ(wav.size(), 4044u);  // 44 header bytes, 4000 samples
  segment_input_shortfall = 0;
  // The header announces 4000 samples; 1500 of them are gone.
  std::string stream = segment(wav.substr(0, 2544), 4044);
  EXPECT_EQ(segment_input_shortfall, 1500);
  ASSERT_EQ(stream.size(), 5u + 44 + 9 + 4000);
  EXPECT_EQ(stream.substr(58, 2500), wav.substr(44, 2500));
  EXPECT_EQ(stream.substr(58 + 2500), std::string(1500, '\xff'));
}

TEST(InputShortfall, MissingTailAfterTheLastBlockIsCounted) {
  compression_level = 0;
  segment_input_shortfall = 0;
  std::string stream = segment("plain text", 25);
  EXPECT_EQ(segment_input_shortfall, 15);
  // Every byte of the listed size is in the sequence.
  int covered = 0;
  for (size_t p = 0; p < stream.size();) {
    int len = (uint8_t(stream[p + 1]) << 24) | (uint8_t(stream[p + 2]) << 16) | (uint8_t(stream[p + 3]) << 8) |
              uint8_t(stream[p + 4]);
    EXPECT_EQ(stream[p], 0);
    covered += len;
    p += 5 + size_t(len);
  }
  EXPECT_EQ(covered, 25);
  EXPECT_EQ(stream.substr(stream.size() - 15), std::string(15, '\xff'));
}

}  // namespace
