// Header lines as the header reader takes them.
#include "archive/header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(ReadTextLine, DropsCarriageReturnsAndTheUnendedLastLine) {
  FILE* f = tmpfile();
  // The length is explicit because the embedded NUL would end a strlen count at 8 of the 26 bytes.
  fwrite("one\r\nt\rw\0o\n\ndangling\x1agone\n", 1, 26, f);
  rewind(f);
  const char* line = read_text_line(f, nullptr);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "one");
  line = read_text_line(f, nullptr);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(std::string(line, 4), std::string("tw\0o", 4));  // NUL kept
  line = read_text_line(f, nullptr);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(read_text_line(f, nullptr), nullptr);  // ended by 0x1A
  // Three ended lines take 12 bytes, the dropped text 8 and the consumed 0x1A one, so "gone" stays
  // unread.
  EXPECT_EQ(ftell(f), 21);
  fclose(f);
}
