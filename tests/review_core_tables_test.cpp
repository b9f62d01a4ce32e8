// Exact values of the shared tables, the adaptive tables and the memory
// report, worked out from their definitions in exact integer arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "core/adaptive.h"
#include "core/tables.h"
#include "core/tracked_array.h"

namespace {

struct Reciprocals {
  Reciprocals() { fill_count_reciprocal(); }
} reciprocals;

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// logistic_to_prob over and beyond the logit range, against the definition
// written with floor division instead of shifts and masks.
TEST(ReviewTables, LogisticToProbEqualsItsDefinition) {
  for (int d = -3000; d <= 3000; d++) {
    int want;
    if (d > 2047) {
      want = 4095;
    } else if (d < -2047) {
      want = 0;
    } else {
      int64_t f = floor_div(d, 128);
      int64_t k = f + 16, w = d - 128 * f;
      want = int(floor_div(kLogisticPoints[k] * (128 - w) + kLogisticPoints[k + 1] * w + 64, 128));
    }
    ASSERT_EQ(logistic_to_prob(d), want) << d;
  }
}

// The table update with the new probability p + floor(r[c] * d / 1024): at
// limit 0 the count stays 0, so every step uses the largest reciprocal and
// the 32-bit product wraps; the wrapped value is the one used.
TEST(ReviewAdaptive, UpdateEqualsTheExactFormulaWhereTheProductWraps) {
  AdaptiveProbTable t(256);
  int64_t p = 1 << 21;
  int wrapped = 0;
  t.predict(9, 0);  // trains entry 0, then chooses 9
  for (int i = 0; i < 60; i++) {
    last_bit = (i / 10) & 1 ? 0 : 1;
    int64_t d = floor_div((int64_t(last_bit) << 22) - p, 8);
    wrapped += std::abs(5461 * d) > INT32_MAX;
    p += floor_div(5461 * d, 1024);
    t.predict(9, 0);
    ASSERT_EQ(int64_t(t.entry(9) >> 10), p) << i;
    ASSERT_EQ(t.entry(9) & 1023, 0u) << i;
  }
  EXPECT_GE(wrapped, 5);
}

// A count above the limit is set to the limit while the step still uses the
// reciprocal of the old count.
TEST(ReviewAdaptive, CountAboveTheLimitStepsWithTheOldCount) {
  AdaptiveProbTable t(256);
  last_bit = 1;
  t.predict(4, 1023);
  for (int i = 0; i < 20; i++) t.predict(4, 1023);
  U32 e = t.entry(4);
  ASSERT_EQ(e & 1023, 20u);
  last_bit = 0;
  t.predict(4, 5);
  int64_t p = e >> 10;
  EXPECT_EQ(t.entry(4) & 1023, 5u);
  EXPECT_EQ(int64_t(t.entry(4) >> 10), p + floor_div(kCountReciprocal[20] * floor_div(-p, 8), 1024));
}

// The refiner's first call trains bin 0 of context 0; refining 2048 (logit 1)
// in context 1 chooses bin 12, which the next call trains.
TEST(ReviewAdaptive, CountedRefinerTrainsTheNearerBin) {
  CountedRefiner r(3);
  last_bit = 1;
  r.refine(2048, 1, 1023);
  EXPECT_EQ(r.entry(0) & 1023, 7u);
  EXPECT_GT(r.entry(0) >> 20, 2u);
  const U32 bin12 = r.entry(24 + 12), bin11 = r.entry(24 + 11);
  r.refine(0, 2, 1023);
  EXPECT_EQ(r.entry(24 + 11), bin11);
  EXPECT_EQ(r.entry(24 + 12) & 1023, 7u);
  int64_t p = bin12 >> 10;
  EXPECT_EQ(int64_t(r.entry(24 + 12) >> 10), p + floor_div(kCountReciprocal[6] * floor_div((1 << 22) - p, 8), 1024));
  // prob 0 in context 2: bins 48 and 49, w = 23, bin 48 trained next.
  last_bit = 0;
  r.refine(4095, 0, 1023);
  EXPECT_EQ(r.entry(48) & 1023, 7u);
  EXPECT_EQ(r.entry(49) & 1023, 6u);
}

// The memory line of a finished run, with the peak in bytes.
TEST(ReviewResourceMonitor, ReportLine) {
  testing::internal::CaptureStdout();
  resource_monitor.report();
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(out, std::regex("Time [0-9]+\\.[0-9][0-9] sec, used 73984 bytes of memory\n")))
      << out;
}

}  // namespace
