// The segmentation driver through the program: the block table of a file
// that holds text, raw CD sectors and a 24-bit BMP, the nested "cd" block
// names, and round trips of it with its transforms proved and undone.
#include <gtest/gtest.h>

#include "tests/program_runner.h"

namespace {

std::string data_file(const std::string& name) { return read_file(std::string(ZORVEL_TEST_DATA) + "/" + name); }

class Segments : public ::testing::TestWithParam<int> {};

TEST_P(Segments, NestedCdBlocksAndTransformedImage) {
  TempDir t;
  std::string mix = read_file(std::string(ZORVEL_TEST_DATA) + "/files/prose.txt").substr(0, 1000) +
                    data_file("cd/vcd-form1-form2.bin") + data_file("detect/bmp24.bmp");
  ASSERT_EQ(mix.size(), 1000u + 94080u + 12214u);
  write_file(t / "mix.bin", mix);
  RunResult c = run_zorvel(t.path(), {"-" + std::to_string(GetParam()), "mix.bin"});
  ASSERT_EQ(c.status, 0) << c.err;
  // Nested blocks are named after the enclosing block; each level counts
  // its own blocks from 0.
  EXPECT_TRUE(contains(c.out,
                       "Block segmentation:\n"
                       " 0           | default   |      1000 bytes [0 - 999]\n"
                       " 1           | cd        |     18816 bytes [1000 - 19815] (m2/f1)\n"
                       " 1-0         | default   |     16398 bytes [0 - 16397]\n"
                       " 2           | cd        |     75264 bytes [19816 - 95079] (m2/f2)\n"
                       " 2-0         | default   |     74382 bytes [0 - 74381]\n"
                       " 3           | hdr       |        54 bytes [95080 - 95133]\n"
                       " 4           | 24b-image |     12160 bytes [95134 - 107293] (width: 304)\n"
                       "Compressed from 107294 to "))
      << c.out;
  EXPECT_FALSE(contains(c.out, "Transform fails"));
  RunResult x = run_zorvel(t.path(), {"mix.bin.zorvel", "out"});
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(read_file(t / "out/mix.bin"), mix);
  // Compare mode through the inverse transforms: a byte changed inside the
  // second "cd" block and one inside the image.
  std::string changed = mix;
  changed[50000] ^= 1;
  changed[100000] ^= 1;
  write_file(t / "cmp/mix.bin", changed);
  RunResult d = run_zorvel(t.path(), {"mix.bin.zorvel", "cmp"});
  EXPECT_EQ(d.status, 1);
  EXPECT_TRUE(contains(d.out, "Comparing cmp/mix.bin 107294 -> differ at 50000\n")) << d.out;
  std::string image_only = mix;
  image_only[100000] ^= 1;
  write_file(t / "cmp2/mix.bin", image_only);
  RunResult e = run_zorvel(t.path(), {"mix.bin.zorvel", "cmp2"});
  EXPECT_TRUE(contains(e.out, "Comparing cmp2/mix.bin 107294 -> differ at 100000\n")) << e.out;
}

INSTANTIATE_TEST_SUITE_P(Levels, Segments, ::testing::Values(0, 1));

}  // namespace
