// The archive format pinned: the exact archive size and hash, and every
// file's compressed size, at each level for a fixed small corpus (one file of
// each block type). A change anywhere on the prediction path shows here.
// After an intended format change, regenerate the table with
//   ZORVEL_UPDATE_RESULTS=1 ctest -R FormatResults
// and say why in the commit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>

#include "tests/format_corpus.h"

namespace {

const std::string kTable = std::string(ZORVEL_TEST_DATA) + "/results.csv";

uint64_t fnv1a64(const std::string& s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// "level,name,bytes,hash" rows; name "*" is the whole archive.
std::map<std::string, std::string> read_table() {
  std::map<std::string, std::string> rows;
  std::stringstream in(read_file(kTable));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t a = line.find(','), b = line.find(',', a + 1);
    rows[line.substr(0, b)] = line.substr(b + 1);
  }
  return rows;
}

class FormatResults : public ::testing::TestWithParam<int> {};

TEST_P(FormatResults, ArchiveOfTheCorpusIsExactlyAsRecorded) {
  const int level = GetParam();
  TempDir dir;
  std::vector<std::string> args = format_corpus_args(dir, level);
  RunResult r = run_zorvel(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string archive = read_file(dir / "corpus.zorvel");

  std::vector<std::pair<std::string, std::string>> got;
  char hash[32];
  snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(archive)));
  got.emplace_back(std::to_string(level) + ",*", std::to_string(archive.size()) + "," + hash);
  std::regex line("Filename: (\\S+) \\(\\d+ bytes\\)[\\s\\S]*?Compressed from \\d+ to (\\d+) bytes");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
    got.emplace_back(std::to_string(level) + "," + (*it)[1].str(), (*it)[2].str() + ",-");
  ASSERT_EQ(got.size(), kFormatCorpusSize + 1) << r.out;

  if (std::getenv("ZORVEL_UPDATE_RESULTS")) {
    std::ofstream out(kTable + "." + std::to_string(level));
    for (auto& [k, v] : got) out << k << "," << v << "\n";
    GTEST_SKIP() << "wrote " << kTable << "." << level;
  }
  std::map<std::string, std::string> table = read_table();
  for (auto& [k, v] : got) EXPECT_EQ(table[k], v) << k;
}

INSTANTIATE_TEST_SUITE_P(Levels, FormatResults, ::testing::Range(0, 9));

}  // namespace
