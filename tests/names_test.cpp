// The letter-case comparison of names.
#include "archive/names.h"

#include <gtest/gtest.h>

TEST(NamesEqualNocase, FoldsOnlyAsciiLetters) {
  struct Case {
    const char *a, *b;
    // Compared by value, so a match must return exactly 1.
    int equal;
  };
  // The last three pairs differ only by bit 0x20, as letter cases do, so folding that bit without
  // a letter check fails here.
  const Case cases[] = {{"ABC", "abc", 1},       {"", "", 1},         {"ab", "abc", 0}, {"abc", "ab", 0},
                        {"zorvel", "ZoRvEl", 1}, {"\xc4", "\xe4", 0}, {"a[", "A{", 0},  {"@", "`", 0}};
  for (const Case& c : cases) EXPECT_EQ(names_equal_nocase(c.a, c.b), c.equal) << c.a << " " << c.b;
}
