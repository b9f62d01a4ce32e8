// Adaptive probability tables, the counted refiner and direct maps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/adaptive.h"

namespace {
struct Reciprocals {
  Reciprocals() { fill_count_reciprocal(); }
} reciprocals;

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
}  // namespace

TEST(CountReciprocal, Values) {
  EXPECT_EQ(kCountReciprocal[0], 5461);
  EXPECT_EQ(kCountReciprocal[1], 3276);
  EXPECT_EQ(kCountReciprocal[2], 2340);
  EXPECT_EQ(kCountReciprocal[3], 1820);
  EXPECT_EQ(kCountReciprocal[1022], 8);
  EXPECT_EQ(kCountReciprocal[1023], 7);
}

TEST(AdaptiveProbTable, FirstUpdateAfterAOne) {
  AdaptiveProbTable t(256);
  EXPECT_EQ(t.predict(5, 1023), 2048);  // trains entry 0 with last_bit
  last_bit = 1;
  t.predict(0, 1023);  // trains entry 5
  U32 e = t.entry(5);
  EXPECT_EQ(e & 1023, 1u);
  EXPECT_EQ(e >> 10, (1u << 21) + (5461u * (1u << 18)) / 1024);
}

TEST(AdaptiveProbTable, LongRunsSettle) {
  AdaptiveProbTable t(256);
  last_bit = 0;
  for (int i = 0; i < 5000; i++) t.predict(1, 1023);
  EXPECT_EQ(t.entry(1) >> 10, 0u);
  EXPECT_EQ(t.entry(1) & 1023, 1023u);
  last_bit = 1;
  for (int i = 0; i < 20000; i++) t.predict(2, 1023);
  EXPECT_EQ(t.predict(2, 1023), 4094);
}

TEST(AdaptiveProbTable, CountAboveLimitIsReset) {
  AdaptiveProbTable t(256);
  last_bit = 1;
  for (int i = 0; i < 20; i++) t.predict(3, 1023);
  t.predict(3, 5);  // count 20 > 5: set to 5, step still uses count 20
  U32 before = t.entry(3);
  t.predict(3, 5);
  U32 after = t.entry(3);
  EXPECT_EQ(after & 1023, 5u);
  int p = int(before >> 10);
  int d = ((1 << 22) - p) >> 3;
  EXPECT_EQ(int(after >> 10), p + int((int64_t(kCountReciprocal[5]) * d) >> 10));
}

TEST(CountedRefiner, InitialBinsAndBinChoice) {
  const int expected[24] = {2,    3,    7,    14,   27,   54,   104,  194,  368,  660,  1101, 1710,
                            2380, 2994, 3433, 3725, 3901, 3990, 4041, 4068, 4081, 4088, 4092, 4093};
  CountedRefiner r(2);
  for (int b = 0; b < 24; b++) {
    EXPECT_EQ(int(r.entry(24 + b) >> 20), expected[b]) << b;
    EXPECT_EQ(r.entry(24 + b) & 0xFFFFF, 6u);
  }
  last_bit = 0;
  // prob 2048 (logit 1): bins 11 and 12, w = 2071.
  int v = r.refine(2048, 1, 1023);
  EXPECT_EQ(v, int(((r.entry(24 + 11) >> 13) * (4096 - 2071) + (r.entry(24 + 12) >> 13) * 2071) >> 19));
  // prob 0: bins 0 and 1 with w = 23; prob 4095: bins 22 and 23 with w = 4073.
  v = r.refine(0, 0, 1023);
  EXPECT_EQ(v, int(((r.entry(0) >> 13) * (4096 - 23) + (r.entry(1) >> 13) * 23) >> 19));
  v = r.refine(4095, 0, 1023);
  EXPECT_EQ(v, int(((r.entry(22) >> 13) * (4096 - 4073) + (r.entry(23) >> 13) * 4073) >> 19));
}

TEST(DirectProbMap, RateSevenSteps) {
  NeuralMixer m(8, 1, 1, 0);
  DirectProbMap d(0x20000);
  partial_byte = 1;
  last_bit = 0;
  d.set_context(0x1FF);  // row 0x1FF mod 256 = 0xFF
  d.mix(m, 7);           // trains entry 0 (a fresh 32768 after a 0)
  EXPECT_EQ(d.entry(0), 32512);
  EXPECT_EQ(m.input(0), prob_to_logit(0x8000 >> 4));
  last_bit = 1;
  m.train();
  d.mix(m, 7);
  EXPECT_EQ(d.entry(0xFF * 256 + 1), 33024);
  auto step = [&] {
    m.train();
    d.mix(m, 7);
  };
  for (int i = 0; i < 3000; i++) step();
  EXPECT_EQ(d.entry(0xFF * 256 + 1), 65473);
  last_bit = 0;
  for (int i = 0; i < 3000; i++) step();
  EXPECT_EQ(d.entry(0xFF * 256 + 1), 64);
}

// The table update with the new probability p + floor(r[c] * d / 1024): at
// limit 0 the count stays 0, so every step uses the largest reciprocal and
// the 32-bit product wraps; the wrapped value is the one used.
TEST(AdaptiveProbTable, UpdateEqualsTheExactFormulaWhereTheProductWraps) {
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

// One training step against the stated arithmetic: d = ((bit << 22) - p)
// >> 3 rounded toward minus infinity, the 32-bit product with its low 10 bits
// cleared, the count up to the limit. Probabilities next to 0, one half and
// 2^22 with every remainder mod 8 (the rounding of d), counts at, below and
// above the limits.
TEST(AdaptiveProbTable, TrainedStepEqualsTheStatedArithmetic) {
  std::vector<int64_t> probs;
  for (int64_t base : {int64_t(0), int64_t(1) << 21, (int64_t(1) << 22) - 16})
    for (int r = 0; r < 16; r++) probs.push_back(base + r);
  for (int64_t p = 12345; p < (1 << 22); p += 299993) probs.push_back(p);
  for (int limit : {1023, 255, 0})
    for (int bit : {0, 1})
      for (int64_t p : probs)
        for (U32 c : {0u, 1u, 2u, 254u, 255u, 256u, 1022u, 1023u}) {
          const U32 e = U32(p) << 10 | c;
          const U32 count = c < U32(limit) ? c + 1 : U32(limit);
          const int64_t d = floor_div((int64_t(bit) << 22) - p, 8);
          const U32 step = (U32(kCountReciprocal[c]) * U32(int32_t(d))) & 0xFFFFFC00u;
          ASSERT_EQ(AdaptiveProbTable::trained(e, limit, bit), ((U32(p) << 10) | count) + step)
              << "p " << p << " count " << c << " limit " << limit << " bit " << bit;
        }
}

// A count above the limit is set to the limit while the step still uses the
// reciprocal of the old count.
TEST(AdaptiveProbTable, CountAboveTheLimitStepsWithTheOldCount) {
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
TEST(CountedRefiner, TrainsTheNearerBin) {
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
