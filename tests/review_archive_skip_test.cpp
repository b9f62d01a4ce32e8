// Skip and compare modes through every transformed block type: a file of
// text, two "cd" runs, a 24-bit image and x86 code that is skipped or differs
// early still decodes by its full length, so the file after it comes out
// right; a difference inside the "exe" block is reported as a file offset.
#include <gtest/gtest.h>

#include "tests/program_runner.h"

namespace {

std::string fixture(const std::string& name) { return read_file(std::string(ZORVEL_TEST_DATA) + "/" + name); }

class SkipAndCompare : public ::testing::TestWithParam<int> {};

TEST_P(SkipAndCompare, TransformedBlocksKeepTheStreamInStep) {
  TempDir t;
  const std::string mix = read_file(std::string(ZORVEL_TEST_DATA) + "/files/prose.txt").substr(0, 1000) +
                          fixture("cd/vcd-form1-form2.bin") + fixture("detect/bmp24.bmp") + fixture("detect/x86.bin");
  write_file(t / "src/mix.bin", mix);
  write_file(t / "src/after.txt", "after\n");
  RunResult c = run_zorvel(t / "src", {"-" + std::to_string(GetParam()), "../arc", "mix.bin", "after.txt"});
  ASSERT_EQ(c.status, 0) << c.err;
  for (const char* type : {"| cd        |", "| 24b-image |", "| exe       |"})
    ASSERT_TRUE(contains(c.out, type)) << type << c.out;
  const std::string size = std::to_string(mix.size());

  // No file can be made where a directory stands: skipped, and the next file
  // extracts exactly.
  fs::create_directories(t / "out/mix.bin");
  RunResult s = run_zorvel(t.path(), {"arc.zorvel", "out"});
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(contains(s.out, "Skipping out/mix.bin " + size + " -> done   \nExtracting out/after.txt 6 -> done   \n"))
      << s.out;
  EXPECT_EQ(read_file(t / "out/after.txt"), "after\n");

  // A difference in the first raw block turns the rest of the file into skip
  // mode; one inside the "exe" block is its offset in the file.
  struct Case {
    std::vector<size_t> flips;
    size_t reported;
  };
  const size_t exe_start = mix.size() - fixture("detect/x86.bin").size();
  const Case cases[] = {{{10, 50000, 100000, exe_start + 100}, 10}, {{exe_start + 2702, mix.size() - 1}, exe_start + 2702}};
  for (const Case& k : cases) {
    std::string changed = mix;
    for (size_t at : k.flips) changed[at] ^= 0x40;
    fs::remove_all(t / "cmp");
    write_file(t / "cmp/mix.bin", changed);
    write_file(t / "cmp/after.txt", "after\n");
    RunResult d = run_zorvel(t.path(), {"arc.zorvel", "cmp"});
    EXPECT_EQ(d.status, 1);
    EXPECT_TRUE(contains(d.out, "Comparing cmp/mix.bin " + size + " -> differ at " + std::to_string(k.reported) +
                                    "\nComparing cmp/after.txt 6 -> identical\n"))
        << d.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, SkipAndCompare, ::testing::Values(0, 1));

}  // namespace
