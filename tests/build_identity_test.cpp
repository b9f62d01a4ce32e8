// Archives are the same bytes whatever the build: g++ or clang++, vector or
// scalar mixer kernels, any optimisation level. run-tests makes the other
// builds; a tree without them skips this test.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/format_corpus.h"

namespace {

std::vector<std::string> other_builds() {
  std::vector<std::string> bins;
  std::stringstream list(ZORVEL_OTHER_BUILDS);
  for (std::string b; std::getline(list, b, ':');)
    if (fs::exists(b)) bins.push_back(b);
  return bins;
}

class BuildIdentity : public ::testing::TestWithParam<int> {};

TEST_P(BuildIdentity, OtherBuildsWriteTheSameArchive) {
  std::vector<std::string> bins = other_builds();
  if (bins.empty()) GTEST_SKIP() << "no other builds (run-tests makes them)";
  TempDir dir;
  std::vector<std::string> args = format_corpus_args(dir, GetParam());
  RunResult ours = run_zorvel(dir.path(), args);
  ASSERT_EQ(ours.status, 0) << ours.err;
  std::string expected = read_file(dir / "corpus.zorvel");
  ASSERT_GT(expected.size(), 100u);
  for (const std::string& bin : bins) {
    fs::remove(dir / "corpus.zorvel");
    RunOptions opt;
    opt.bin = bin;
    RunResult other = run_zorvel(dir.path(), args, opt);
    ASSERT_EQ(other.status, 0) << bin << other.err;
    EXPECT_TRUE(read_file(dir / "corpus.zorvel") == expected) << bin << " wrote another archive";
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, BuildIdentity, ::testing::Values(1, 4, 6));

}  // namespace
