// Text through the whole program at the levels where the match model runs
// alone (1) and with the word and text structure models (4 and 8): prose,
// source code, markup with CRLF lines and UTF-8, several files in one archive
// so that the models' state carries from file to file.
#include <gtest/gtest.h>

#include "tests/program_runner.h"

namespace {

const std::string kProse = std::string(ZORVEL_TEST_DATA) + "/files/prose.txt";
const std::string kSource = std::string(ZORVEL_TEST_DATA) + "/files/source_cpp.txt";

std::string head_of(const std::string& path, size_t limit) {
  std::string data = read_file(path);
  EXPECT_FALSE(data.empty()) << path;
  return data.substr(0, limit);
}

// Markup with CRLF line ends, accented letters and repeated lines.
std::string markup() {
  std::string s;
  for (int i = 0; i < 40; i++)
    s += "<tr><td class=\"n\">" + std::to_string(i * 37) + "</td><td>Caf\xC3\xA9 [" + std::to_string(i) +
         "] {x: " + std::to_string(i % 7) + "}; a & b | c</td></tr>\r\n";
  return s;
}

class TextRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(TextRoundTrip, ProseSourceAndMarkup) {
  const int level = GetParam();
  // Levels from 4 code a few KB per second in a debug build: keep them small.
  const size_t limit = level == 1 ? 30000 : level == 4 ? 12000 : 6000;
  TempDir t;
  write_file(t / "in/prose.txt", head_of(kProse, limit));
  write_file(t / "in/source.cpp", head_of(kSource, limit / 2));
  write_file(t / "in/table.html", markup().substr(0, limit / 2));
  auto compress = [&](int lv, const std::string& archive) {
    RunResult c =
        run_zorvel(t / "in", {"-" + std::to_string(lv), "../" + archive, "prose.txt", "source.cpp", "table.html"});
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    return fs::file_size(t / (archive + ".zorvel"));
  };
  const size_t packed = compress(level, "text");
  RunResult x = run_zorvel(t.path(), {"-d", "text.zorvel", "out"});
  ASSERT_EQ(x.status, 0) << x.out << x.err;
  for (const char* name : {"prose.txt", "source.cpp", "table.html"})
    EXPECT_EQ(read_file(t / ("out/" + std::string(name))), read_file(t / ("in/" + std::string(name)))) << name;
  // Text is modelled, not stored: well under half its size.
  const size_t total =
      fs::file_size(t / "in/prose.txt") + fs::file_size(t / "in/source.cpp") + fs::file_size(t / "in/table.html");
  EXPECT_LT(packed, total / 2);
  // From level 4 the word and text structure models join: clearly smaller
  // than the same text at level 1.
  if (level >= 4) {
    EXPECT_LT(packed, compress(1, "level1") * 95 / 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, TextRoundTrip, ::testing::Values(1, 4, 8));

}  // namespace
