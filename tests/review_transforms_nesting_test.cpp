// "cd" blocks inside "cd" blocks: raw mode 1 sectors whose user data, read in
// a row, are again raw sectors, wrapped six times. The transformed data of
// each level hold the next level's sectors after a 6-byte head, so the
// segmentation driver finds a "cd" run at every depth down to 4, and the
// sequence at depth 5 is a single "default" block without a table line,
// even though it too holds a sector run. Extraction decodes every level back.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/mode1_sectors.h"
#include "tests/program_runner.h"

namespace {

constexpr int kSector = kCdSectorSize;

std::string nested_image() {
  std::mt19937 rng(2024);
  std::string data(3 * 2048, '\0');
  for (auto& c : data) c = char(rng() % 16);  // small values: no sync pattern
  for (int level = 0; level < 6; level++) data = wrap_in_mode1_sectors(data);
  return data;
}

class NestedCd : public ::testing::TestWithParam<int> {};

TEST_P(NestedCd, FiveLevelsOfCdBlocksThenOneDefaultBlock) {
  TempDir t;
  const std::string image = nested_image();
  write_file(t / "deep.bin", image);
  RunResult c = run_zorvel(t.path(), {"-" + std::to_string(GetParam()), "deep.bin"});
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_FALSE(contains(c.out, "Transform fails")) << c.out;
  // One "cd" run per depth 0..4, each level naming its blocks after the
  // enclosing one and counting from 0; the depth-5 sequence (the innermost
  // three sectors) gets no detection and no line.
  EXPECT_TRUE(contains(c.out,
                       "Block segmentation:\n"
                       " 0           | cd        |     21168 bytes [0 - 21167] (m1/f1)\n"
                       " 0-0         | default   |         6 bytes [0 - 5]\n"
                       " 0-1         | cd        |     16464 bytes [6 - 16469] (m1/f1)\n"
                       " 0-1-0       | default   |         6 bytes [0 - 5]\n"
                       " 0-1-1       | cd        |     14112 bytes [6 - 14117] (m1/f1)\n"
                       " 0-1-1-0     | default   |         6 bytes [0 - 5]\n"
                       " 0-1-1-1     | cd        |     11760 bytes [6 - 11765] (m1/f1)\n"
                       " 0-1-1-1-0   | default   |         6 bytes [0 - 5]\n"
                       " 0-1-1-1-1   | cd        |      9408 bytes [6 - 9413] (m1/f1)\n"
                       " 0-1-1-1-2   | default   |       832 bytes [9414 - 10245]\n"
                       " 0-1-1-2     | default   |       528 bytes [11766 - 12293]\n"
                       " 0-1-2       | default   |       224 bytes [14118 - 14341]\n"
                       " 0-2         | default   |      1968 bytes [16470 - 18437]\n"
                       "Compressed from 21168 to "))
      << c.out;

  RunResult x = run_zorvel(t.path(), {"deep.bin.zorvel", "out"});
  ASSERT_EQ(x.status, 0) << x.out << x.err;
  EXPECT_TRUE(read_file(t / "out/deep.bin") == image);
  // Compare mode through five inverse CD transforms: the user data byte
  // 100 of the third sector differs.
  std::string changed = image;
  changed[2 * kSector + 16 + 100] ^= 1;
  write_file(t / "cmp/deep.bin", changed);
  RunResult d = run_zorvel(t.path(), {"deep.bin.zorvel", "cmp"});
  EXPECT_EQ(d.status, 1) << d.out << d.err;
  EXPECT_TRUE(contains(d.out, "deep.bin 21168 -> differ at " + std::to_string(2 * kSector + 16 + 100) + "\n")) << d.out;
}

INSTANTIATE_TEST_SUITE_P(Levels, NestedCd, ::testing::Values(0, 1));

}  // namespace
