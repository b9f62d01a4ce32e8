// The extraction target prefix and the output-path rule.
#include "archive/file_drivers.h"

#include <gtest/gtest.h>

#include <string>

// A non-null directory replaces the archive's own path and gains a '/' even when it already ends
// in one, so "dir2/" gives "dir2//"; an empty one gives an empty prefix, while null falls back to
// the archive name.
TEST(TargetPrefix, FromTheArchiveNameOrTheDirectoryArgument) {
  struct Case {
    const char* archive;
    const char* directory;
    const char* prefix;
  };
  const Case cases[] = {
      {"dir1/archive.zorvel", nullptr, "dir1/"},
      {"archive.zorvel", nullptr, "./"},
      {"C:archive.zorvel", nullptr, "./"},  // ':' is an ordinary byte
      {"a/b\\c.zorvel", nullptr, "a/"},  // so is '\\'
      {"back\\slash.zorvel", nullptr, "./"},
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

// A ".." is refused only as a whole component, with either kind of separator around it, so
// "..a/b.." passes. "///" loses all its bytes and is refused as empty. A refused name is still
// returned.
TEST(OutputName, LeadingSeparatorsDroppedUnsafeNamesRefused) {
  struct Case {
    const char* stored;
    const char* name;
    bool safe;
  };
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
    // Starts as the opposite of the expected value, so a call that leaves it unset fails the
    // second check.
    bool safe = !c.safe;
    EXPECT_EQ(output_name(c.stored, safe), c.name) << c.stored;
    EXPECT_EQ(safe, c.safe) << c.stored;
  }
}
