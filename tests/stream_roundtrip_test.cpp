#include "tests/stream_driver.h"

#include "core/mixer.h"

namespace {

std::string test_file(const char* name) { return std::string(ZORVEL_TEST_DATA) + "/files/" + name; }

// Block sequences of every kind the framing follows: default text, a binary
// "exe" block, image and audio headers with info, a length-0 block, and a
// "cd" block holding nested blocks. text_bytes bounds the test-file payloads.
Bytes mixed_stream(size_t text_bytes) {
  Bytes text = read_file(test_file("source_cpp.txt"), text_bytes);
  Bytes more = read_file(test_file("prose.txt"), text_bytes);
  Bytes bin = read_file(test_file("elf_head.bin"), text_bytes);
  EXPECT_GT(text.size(), 1000u);
  EXPECT_GT(bin.size(), 1000u);
  Bytes image(3000);
  for (size_t i = 0; i < image.size(); i++) image[i] = U8((i % 60) * 3 + (i / 60));
  Bytes pcm(2000);
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = U8(128 + ((i * 37) % 41) - 20);

  Bytes s;
  append_block(s, 0, text);
  append_block(s, 7, bin);
  append_block(s, 2, Bytes(54, 0x42));
  append_block(s, 4, image, 60);
  append_block(s, 0, Bytes());
  append_block(s, 5, Bytes(image.begin(), image.begin() + 1800), 60);
  append_block(s, 6, pcm, 1);
  append_block(s, 3, Bytes(600, 0x0F), 10);
  append_block(s, 1, Bytes(500, 0xFF));
  Bytes nested;
  append_block(nested, 0, more);
  append_block(nested, 7, Bytes(bin.begin(), bin.begin() + bin.size() / 2));
  append_cd_block(s, nested);
  append_block(s, 0, Bytes(text.rbegin(), text.rend()));
  return s;
}

// Each level in its own process; the high levels on small inputs.
struct LevelCase {
  int level;
  size_t text_bytes;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << "level " << c.level; }

class StreamLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(StreamLevels, MixedBlocksRoundTrip) { expect_round_trip(GetParam().level, mixed_stream(GetParam().text_bytes)); }

INSTANTIATE_TEST_SUITE_P(Levels, StreamLevels,
                         ::testing::Values(LevelCase{1, 60000}, LevelCase{2, 30000}, LevelCase{3, 30000},
                                           LevelCase{4, 20000}, LevelCase{5, 20000}, LevelCase{6, 10000},
                                           LevelCase{7, 10000}, LevelCase{8, 8000}),
                         [](const ::testing::TestParamInfo<LevelCase>& i) {
                           return "Level" + std::to_string(i.param.level);
                         });

TEST(StreamRoundTrip, EmptyStreamIsTheSingleByteZero) {
  start_run(3);
  Bytes archive = compress_stream(Bytes());
  ASSERT_EQ(archive.size(), 1u);
  EXPECT_EQ(archive[0], 0x00);
}

// The archive bytes do not depend on the kernels: the same real content coded
// with the vector kernels here and the scalar ones in a child.
TEST(StreamRoundTrip, VectorAndScalarKernelsCodeTheSameBytes) {
  Bytes s;
  append_block(s, 0, read_file(test_file("source_cpp.txt"), 13000));
  append_block(s, 7, read_file(test_file("code.bin")));
  start_run(4);
  Bytes scalar = in_child([&] {
    mixer_force_scalar = true;
    return compress_stream(s);
  });
  Bytes vector = compress_stream(s);
  ASSERT_GT(vector.size(), 100u);
  EXPECT_EQ(vector, scalar);
}

}  // namespace
