// The text helpers of the archive layer: letter-case comparison, header
// lines, the extraction target prefix and the output-path rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "archive/file_drivers.h"
#include "archive/header.h"

TEST(NamesEqualNocase, FoldsOnlyAsciiLetters) {
  struct Case {
    const char *a, *b;
    int equal;
  };
  // The last three pairs differ by 0x20, the gap between an ASCII capital and its small letter,
  // but lie outside A to Z: 0xC4/0xE4, [ and {, @ and `. A comparison that merely masked that bit
  // would call them equal.
  const Case cases[] = {{"ABC", "abc", 1}, {"", "", 1},        {"ab", "abc", 0},       {"abc", "ab", 0},
                        {"zorvel", "ZoRvEl", 1}, {"\xc4", "\xe4", 0}, {"a[", "A{", 0}, {"@", "`", 0}};
  for (const Case& c : cases) EXPECT_EQ(names_equal_nocase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(ReadTextLine, DropsCarriageReturnsAndTheUnendedLastLine) {
  FILE* f = tmpfile();
  // The length is explicit because the data holds a NUL: 5 + 6 + 1 bytes of ended lines, 8 of
  // "dangling", the 0x1A and 5 after it make 26.
  fwrite("one\r\nt\rw\0o\n\ndangling\x1agone\n", 1, 26, f);
  rewind(f);
  const char* line = read_text_line(f, nullptr);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "one");
  line = read_text_line(f, nullptr);
  ASSERT_NE(line, nullptr);
  // Compared by length, since a C string comparison would stop at the NUL after "tw".
  EXPECT_EQ(std::string(line, 4), std::string("tw\0o", 4));  // NUL kept
  line = read_text_line(f, nullptr);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(read_text_line(f, nullptr), nullptr);  // ended by 0x1A
  // 5 + 6 + 1 + 8 + 1 = 21: reading stops just past the 0x1A, leaving "gone\n" unread.
  EXPECT_EQ(ftell(f), 21);
  fclose(f);
}

TEST(TargetPrefix, FromTheArchiveNameOrTheDirectoryArgument) {
  struct Case {
    const char* archive;
    const char* directory;
    const char* prefix;
  };
  // A null directory means the prefix comes from the archive name; a given one replaces it and
  // gains a slash even after an existing one, unless it is empty.
  const Case cases[] = {
      {"dir1/archive.zorvel", nullptr, "dir1/"},
      {"archive.zorvel", nullptr, "./"},
      {"C:archive.zorvel", nullptr, "./"},  // ':' is an ordinary byte
      {"a/b\\c.zorvel", nullptr, "a/b/"},
      {"/root.zorvel", nullptr, ""},  // nothing before the first separator
      {"x:/a.zorvel", nullptr, "x:/"},
      {"archive.zorvel", "dir2", "dir2/"},
      {"archive.zorvel", "dir2/", "dir2//"},
      {"archive.zorvel", "D:", "D:/"},
      {"archive.zorvel", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(target_prefix(c.archive, c.directory), c.prefix) << c.archive << " " << (c.directory ? c.directory : "-");
}

TEST(OutputName, LeadingSeparatorsDroppedUnsafeNamesRefused) {
  struct Case {
    const char* stored;
    const char* name;
    bool safe;
  };
  // Only a whole ".." component is refused, with either slash as separator; refused names still
  // come back with leading separators stripped.
  const Case cases[] = {
      {"photos/a.jpg", "photos/a.jpg", true},
      {"/a", "a", true},
      {"\\/\\a/b", "a/b", true},
      {"..", "..", false},
      {"../x", "../x", false},
      {"a/../b", "a/../b", false},
      {"a\\..\\b", "a\\..\\b", false},
      {"a/..", "a/..", false},
      {"..a/b..", "..a/b..", true},
      {"a/.../b", "a/.../b", true},
      {"C:x", "C:x", true},
      {"/C:x", "C:x", true},
      {"", "", false},
      {"///", "", false},
      {"tab\there", "tab\there", false},
      {"del\x7f", "del\x7f", false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a call that leaves the flag unset fails.
    bool safe = !c.safe;
    EXPECT_EQ(output_name(c.stored, safe), c.name) << c.stored;
    EXPECT_EQ(safe, c.safe) << c.stored;
  }
}
