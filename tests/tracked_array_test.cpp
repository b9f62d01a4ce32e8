// Tracked arrays: zero-filled blocks, their alignment and what they count.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/coding_state.h"
#include "core/tracked_array.h"

// Measures what arrays add to resource_monitor.in_use and give back when destroyed. Each test
// saves the counter first and compares differences, so memory already held does not matter. Inner
// scopes end the arrays' lives before the final check.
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
    // The first array still holds 20 + 16 = 36 bytes; this one adds 100 + 64 = 164.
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
  // Shrinking lowers only the count: the block of four 4-byte ints stays charged.
  EXPECT_EQ(resource_monitor.in_use, before + 16);
  a.resize(4);
  EXPECT_EQ(a[3], 4);  // elements behind the count kept their values
  // Shrinking first makes the count 2, so the growth below drops the old 3 and 4.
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
