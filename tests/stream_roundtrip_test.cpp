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
TEST(StreamRoundTrip, Level1) { expect_round_trip(1, mixed_stream(60000)); }
TEST(StreamRoundTrip, Level2) { expect_round_trip(2, mixed_stream(30000)); }
TEST(StreamRoundTrip, Level3) { expect_round_trip(3, mixed_stream(30000)); }
TEST(StreamRoundTrip, Level4) { expect_round_trip(4, mixed_stream(20000)); }
TEST(StreamRoundTrip, Level5) { expect_round_trip(5, mixed_stream(20000)); }
TEST(StreamRoundTrip, Level6) { expect_round_trip(6, mixed_stream(10000)); }
TEST(StreamRoundTrip, Level7) { expect_round_trip(7, mixed_stream(10000)); }
TEST(StreamRoundTrip, Level8) { expect_round_trip(8, mixed_stream(8000)); }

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
