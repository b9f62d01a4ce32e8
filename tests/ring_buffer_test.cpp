#include <gtest/gtest.h>

#include "core/ring_buffer.h"

TEST(HistoryBuffer, BackWrapsAroundTheRing) {
  HistoryBuffer h;
  h.set_size(0);
  EXPECT_EQ(h.size(), 0);
  h.set_size(8);
  int saved = byte_pos;
  byte_pos = 0;
  EXPECT_EQ(h.back(1), 0);  // before any byte, the zero-filled end of the ring
  for (int i = 0; i < 10; i++) h.at(byte_pos++) = U8(i + 250);
  EXPECT_EQ(h.back(1), U8(259));
  EXPECT_EQ(h.back(8), 252);
  // byte_pos itself wrapping past 2^31 keeps the ring consistent.
  byte_pos = 0x7FFFFFFF;
  h.at(byte_pos) = 77;
  byte_pos++;
  EXPECT_EQ(h.back(1), 77);
  byte_pos = saved;
}

TEST(IntRingBuffer, MasksItsIndex) {
  IntRingBuffer r(16);
  r.at(3) = 5;
  EXPECT_EQ(r.at(19), 5);
  EXPECT_EQ(r.at(-13), 5);
}
