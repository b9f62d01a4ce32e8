// Memory accounting, strings and rings.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "core/byte_string.h"
#include "core/ring_buffer.h"
#include "core/tables.h"
#include "core/tracked_array.h"

TEST(Startup, CountsTheStartupTables) {
  // Generator window 256 + logarithm table 65536 + logit table 8192.
  EXPECT_EQ(resource_monitor.in_use, 73984);
  EXPECT_EQ(resource_monitor.peak, 73984);
}

TEST(TrackedArray, EmptyArrayCountsNothing) {
  int64_t before = resource_monitor.in_use;
  {
    TrackedArray<int> a(0);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.ptr(), nullptr);
    EXPECT_EQ(resource_monitor.in_use, before);
  }
  EXPECT_EQ(resource_monitor.in_use, before);
}

TEST(TrackedArray, AlignedBlocksCountTheirPadding) {
  int64_t before = resource_monitor.in_use;
  {
    TrackedArray<short, 16> a(10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.ptr()) % 16, 0u);
    EXPECT_EQ(resource_monitor.in_use, before + 10 * 2 + 16);
    TrackedArray<U8, 64> b(100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.ptr()) % 64, 0u);
    EXPECT_EQ(resource_monitor.in_use, before + 36 + 164);
    for (int i = 0; i < 100; i++) EXPECT_EQ(b[i], 0);
  }
  EXPECT_EQ(resource_monitor.in_use, before);
}

TEST(TrackedArray, ResizeKeepsOrGrowsTheBlock) {
  int64_t before = resource_monitor.in_use;
  TrackedArray<int> a(4);
  for (int i = 0; i < 4; i++) a[i] = i + 1;
  a.resize(2);
  EXPECT_EQ(a.size(), 2);
  EXPECT_EQ(resource_monitor.in_use, before + 16);
  a.resize(4);
  EXPECT_EQ(a[3], 4);  // elements behind the count kept their values
  a.resize(2);
  int64_t peak_before = resource_monitor.peak;
  a.resize(10);
  EXPECT_EQ(a.size(), 10);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(a[2], 0);  // only the first count elements are copied
  EXPECT_EQ(a[3], 0);
  EXPECT_EQ(resource_monitor.in_use, before + 40);
  // Both blocks were held at once.
  EXPECT_GE(resource_monitor.peak, std::max(peak_before, before + 16 + 40));
}

TEST(ByteString, GrowthByDoubling) {
  int64_t before = resource_monitor.in_use;
  int64_t peak0 = resource_monitor.peak;
  ByteString s("ab");
  // Allocations of 1, 2 and 4 bytes, releases of 1 and 2.
  EXPECT_EQ(resource_monitor.in_use, before + 4);
  EXPECT_EQ(s.size(), 3);
  EXPECT_EQ(s.allocated(), 4);
  EXPECT_STREQ(s.c_str(), "ab");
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
  EXPECT_EQ(s.allocated(), 31);
}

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

TEST(ThrowMessage, CarriesItsText) {
  try {
    throw_message("Out of memory");
    FAIL();
  } catch (const ZorvelError& e) {
    EXPECT_STREQ(e.msg, "Out of memory");
  }
}

// The memory line of a finished run, with the peak in bytes.
TEST(ResourceMonitor, ReportLine) {
  testing::internal::CaptureStdout();
  resource_monitor.report();
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(out, std::regex("Time [0-9]+\\.[0-9][0-9] sec, used 73984 bytes of memory\n")))
      << out;
}
