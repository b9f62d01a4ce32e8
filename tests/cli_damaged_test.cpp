// Damaged and hostile archives through the program: no crash, no hang,
// status 2, nothing written outside the target, no partial output left.
#include <gtest/gtest.h>

#include "tests/program_runner.h"

namespace {

std::string be32(uint32_t x) {
  return std::string{char(x >> 24), char(x >> 16), char(x >> 8), char(x)};
}

struct Damaged : ::testing::Test {
  TempDir t;
  // Runs an extraction of archive bytes into out/ and checks the common rules.
  RunResult extract(const std::string& bytes) {
    write_file(t / "arc.zorvel", bytes);
    RunResult r = run_zorvel(t.path(), {"arc.zorvel", "out"});
    EXPECT_NE(r.status, -1) << "crashed or hung";
    return r;
  }
  // A real archive of a few KB of text at `level`.
  std::string real_archive(int level) {
    write_file(t / "src/gpl", read_file(std::string(ZORVEL_TEST_DATA) + "/files/prose.txt").substr(0, 6000));
    EXPECT_EQ(run_zorvel(t / "src", {"-" + std::to_string(level), "gpl"}).status, 0);
    return read_file(t / "src/gpl.zorvel");
  }
};

TEST_F(Damaged, TruncatedStreamStopsAndLeavesNoFile) {
  for (int level : {0, 1}) {
    std::string a = real_archive(level);
    RunResult r = extract(a.substr(0, a.size() / 2));
    EXPECT_EQ(r.status, 2) << level;
    EXPECT_EQ(r.err, "Archive truncated: the coded stream ends early\n") << level;
    EXPECT_FALSE(fs::exists(t / "out/gpl")) << level;
    // Even one byte missing at the end is noticed.
    RunResult one = extract(a.substr(0, a.size() - 1));
    EXPECT_EQ(one.status, 2) << level;
    fs::remove_all(t / "out");
  }
}

TEST_F(Damaged, BitFlipsAndTrailingBytesAreReported) {
  std::string a = real_archive(1);
  size_t start = a.find('\x1a') + 1;
  // The format has no checksum: a flip is seen when the decoder's path through
  // the stream no longer ends where the archive ends, which a flip well before
  // the end brings about (one in the last bytes may only change the data).
  for (size_t at : {start + 10, start + (a.size() - start) / 2, start + (a.size() - start) * 3 / 4}) {
    std::string b = a;
    b[at] ^= 0x10;
    RunResult r = extract(b);
    EXPECT_EQ(r.status, 2) << at << " of " << a.size() << r.out;
    EXPECT_TRUE(contains(r.err, "Archive ")) << r.err;
    fs::remove_all(t / "out");
  }
  RunResult trailing = extract(a + "x");
  EXPECT_EQ(trailing.status, 2);
  EXPECT_EQ(trailing.err, "Archive damaged: the coded stream does not end where the archive ends\n");
}

TEST_F(Damaged, HugeSizeOverShortStreamEndsAtOnce) {
  std::string a = real_archive(5);
  std::string hostile = "zorvel -5\r\n2147483647\tgpl\r\n\x1a" + a.substr(a.find('\x1a') + 1);
  RunResult r = extract(hostile);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "Archive ")) << r.err;
  EXPECT_FALSE(fs::exists(t / "out/gpl"));
}

// Header lines that a compressor never writes: each stops before anything is
// decoded or written.
TEST_F(Damaged, HostileHeaderLines) {
  struct Case {
    std::string header;
    std::string err;
  };
  const Case cases[] = {
      {"zorvel -0\r\n2147483648\tf\r\n\x1a", "arc.zorvel: header corrupted at 11\n"},
      {"zorvel -0\r\n-1\tf\r\n\x1a", "arc.zorvel: header corrupted at 11\n"},
      {"zorvel -0\r\n+5\tf\r\n\x1a", "arc.zorvel: header corrupted at 11\n"},
      {"zorvel -0\r\n 5\tf\r\n\x1a", "arc.zorvel: header corrupted at 11\n"},
      {"zorvel -0\r\n5 f\r\n\x1a", "arc.zorvel: header corrupted at 12\n"},
      {"zorvel -0\r\n\tf\r\n\x1a", "arc.zorvel: header corrupted at 11\n"},
      {"zorvel -0\r\n1\tf\n\x1a", "arc.zorvel: header corrupted at 14\n"},
      // Lines ended by LF alone: at h + 1, h counting the end byte.
      {"zorvel -0\n1\tf\n\x1a", "arc.zorvel: header corrupted at 16\n"},
      {"zorvel -0\r\n" + std::string(70000, 'a') + "\r\n\x1a", "arc.zorvel: header corrupted at 65548\n"},
      // No file line: every archive lists at least one file.
      {"zorvel -1\r\n\x1a", "arc.zorvel: header corrupted at 11\n"},
      {"zorvel -1\r\n5\tf\r\x1a", "arc.zorvel: header corrupted at 11\n"},  // a line end turned into 0x1A
      // The first line cut short, or longer than the magic and one digit.
      {"zorvel -1\x1a", "arc.zorvel: header corrupted at 9\n"},
      {"zorvel -1\r\x1a", "arc.zorvel: header corrupted at 10\n"},
      {"zorvel -", "arc.zorvel: header corrupted at 8\n"},
      {"zorvel -55\r\n1\tf\r\n\x1a", "arc.zorvel: header corrupted at 9\n"},
      // A level that is not a digit is damage.
      {"zorvel -x\r\n1\tf\r\n\x1a", "arc.zorvel: header corrupted at 8\n"},
      {"zorvel -\r\n1\tf\r\n\x1a", "arc.zorvel: header corrupted at 8\n"},
      // Anything but the end byte after the last line, or no end byte at all.
      {"zorvel -0\r\n1\tf\r\ndangling\x1a", "arc.zorvel: header corrupted at 16\n"},
      {"zorvel -0\r\n1\tf\r\n", "arc.zorvel: header corrupted at 16\n"},
      {"", "arc.zorvel: not a zorvel file\n"},
      {"\x1azorvel -0\r\n", "arc.zorvel: not a zorvel file\n"},
      {"ZORVEL -0\r\n\x1a", "arc.zorvel: not a zorvel file\n"},
      {std::string(100000, 'z'), "arc.zorvel: not a zorvel file\n"},
  };
  for (const Case& c : cases) {
    RunResult r = extract(c.header + std::string(8, '\0'));
    EXPECT_EQ(r.status, 2) << c.header.substr(0, 40);
    EXPECT_EQ(r.err, c.err) << c.header.substr(0, 40);
    EXPECT_FALSE(fs::exists(t / "out")) << c.header.substr(0, 40);
  }
}

TEST_F(Damaged, HeaderDigitNineIsALevel) {
  // 9, which no option chooses, reads as level 9 (one empty file: the stream
  // is the flush byte alone).
  RunResult nine = extract(std::string("zorvel -9\r\n0\tf\r\n\x1a\x00", 18));
  EXPECT_EQ(nine.status, 0) << nine.err;
  EXPECT_TRUE(contains(nine.out, "Extracting 1 file(s) from arc.zorvel -9\n"));
  EXPECT_EQ(read_file(t / "out/f"), "");
}

// Level-0 block sequences that no compressor writes.
TEST_F(Damaged, HostileBlockSequences) {
  const std::string head = "zorvel -0\r\n3\tf\r\n\x1a";
  const std::string past = "Archive damaged: a block runs past the end of its file\n";
  struct Case {
    std::string stream;
    std::string err;
  };
  const Case cases[] = {
      {std::string(1, '\0') + be32(4) + "abcd", past},
      {std::string(1, '\0') + be32(0xFFFFFFFF) + "abc", past},
      {std::string(1, '\0') + be32(0) + std::string(1, '\0') + be32(3) + "abc", past},  // empty block
      {"\x07" + be32(3) + "abc", past},                                                // exe shorter than 4
      {"\x07" + be32(8) + "abcdefgh", past},                                           // restores 4 > 3
      {"\x08" + be32(6) + "abc", past},                                                // cd longer than 3 + 2
      {"", ""},  // the nested case, below
      {std::string(1, '\0') + be32(3) + "ab", "Archive truncated: the coded stream ends early\n"},
      {std::string(1, '\0') + be32(3), "Archive truncated: the coded stream ends early\n"},
  };
  for (const Case& c : cases) {
    if (c.stream.empty()) continue;
    RunResult r = extract(head + c.stream);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.stream);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.stream);
    EXPECT_FALSE(fs::exists(t / "out/f")) << testing::PrintToString(c.stream);
  }
}

TEST_F(Damaged, CdBlocksNestedDeeperThanWrittenStop) {
  std::string nested;
  for (int i = 0; i < 6; i++) nested += "\x08" + be32(100);
  RunResult r = extract("zorvel -0\r\n100\tf\r\n\x1a" + nested + std::string(100, 'x'));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Archive damaged: \"cd\" blocks nested too deep\n");
  EXPECT_FALSE(fs::exists(t / "out/f"));
}

TEST_F(Damaged, UnknownTypesReadAsDefaultAndInfoIsDropped) {
  const std::string head = "zorvel -0\r\n5\tf\r\n\x1a";
  RunResult r = extract(head + "\xc8" + be32(2) + "ab" + "\x04" + be32(3) + be32(77) + "cde");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(t / "out/f"), "abcde");
}

}  // namespace
