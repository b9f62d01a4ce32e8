/*
 * Checks ByteString's size, which counts the terminating zero, its capacity and its accounted
 * memory through growth, popping and self-assignment.
 */
#include <gtest/gtest.h>

#include "core/byte_string.h"

TEST(ByteString, GrowthByDoubling) {
  int64_t before = resource_monitor.in_use;
  int64_t peak0 = resource_monitor.peak;
  ByteString s("ab");
  // Allocations of 1, 2 and 4 bytes, releases of 1 and 2.
  EXPECT_EQ(resource_monitor.in_use, before + 4);
  EXPECT_EQ(s.size(), 3);
  EXPECT_EQ(s.allocated(), 4);
  EXPECT_STREQ(s.c_str(), "ab");
  // The 2-byte buffer is still held while the 4-byte one is allocated, so the peak reaches 2 + 4.
  EXPECT_GE(resource_monitor.peak, std::max(peak0, before + 6));
}

TEST(ByteString, EmptyAppendPopAssign) {
  ByteString e("");
  EXPECT_EQ(e.size(), 1);
  EXPECT_STREQ(e.c_str(), "");
  e.append("");
  EXPECT_EQ(e.size(), 1);
  ByteString z("");
  z.pop_back();
  // The first pop removed the terminator; this one finds size 0 and must leave it there.
  z.pop_back();
  EXPECT_EQ(z.size(), 0);

  ByteString s("dir/name/file");
  s.c_str()[8] = 0;  // shorten in place, then assign the string its own text
  int cap = s.allocated();
  s.assign(s.c_str());
  EXPECT_STREQ(s.c_str(), "dir/name");
  EXPECT_EQ(s.size(), 9);
  EXPECT_EQ(s.allocated(), cap);
  s.append("/x");
  EXPECT_STREQ(s.c_str(), "dir/name/x");
  s.assign("a much longer text than before");
  EXPECT_STREQ(s.c_str(), "a much longer text than before");
  // 30 characters plus the zero: assign allocates exactly, where doubling would give 32.
  EXPECT_EQ(s.allocated(), 31);
}
