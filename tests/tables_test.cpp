// Exact values of the fixed numeric functions: every one is archive format.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/tables.h"

// Pins the conversions between logits and 12-bit probabilities, the logarithm lookups, the
// five-value hash and the random generator to exact results. Tables of chosen points catch shifts
// at the edges, while loops check order or the defining formula across a range. The logit table is
// tested through logistic_to_prob, so an error there can fail both groups. Only the startup test
// touches shared state: it draws from shared_random.
TEST(LogisticToProb, KnownPoints) {
  const struct {
    int d, p;
  } cases[] = {{2048, 4095}, {2047, 4094}, {1, 2051},       {0, 2047},       {-1, 2043},
               {-2047, 1},   {-2048, 0},   {1 << 30, 4095}, {-(1 << 30), 0}, {-2147483647 - 1, 0}};
  for (auto c : cases) EXPECT_EQ(logistic_to_prob(c.d), c.p) << c.d;
}

TEST(LogisticToProb, RisesMonotonicallyOverTheLogitRange) {
  for (int d = -2047; d < 2047; d++) ASSERT_LE(logistic_to_prob(d), logistic_to_prob(d + 1)) << d;
  for (int k = 0; k <= 32; k++)
    if (k != 0 && k != 32) {
      // Logit (k - 16) * 128 falls exactly on point k, so no interpolation enters. The end points
      // would need -2048 and 2048, which saturate to 0 and 4095 instead.
      EXPECT_EQ(logistic_to_prob((k - 16) * 128), kLogisticPoints[k]) << k;
    }
}

TEST(LogitTable, KnownEntriesAndDefinition) {
  const struct {
    int p, d;
  } cases[] = {{0, -2047}, {1, -2047}, {2, -1984}, {2047, 0}, {2048, 1}, {4094, 1984}, {4095, 2047}};
  for (auto c : cases) EXPECT_EQ(prob_to_logit(c.p), c.d) << c.p;
  // Entry p is the least logit whose probability reaches p.
  for (int p = 0; p < 4095; p++) {
    int d = prob_to_logit(p);
    // p stops at 4094 because logit 2047 yields only 4094, so no logit in range reaches 4095.
    ASSERT_GE(logistic_to_prob(d), p) << p;
    // -2047 is the lowest entry, shared by p = 0 and p = 1, so minimality is not tested below it.
    if (d > -2047) {
      ASSERT_LT(logistic_to_prob(d - 1), p) << p;
    }
  }
}

TEST(LogTable, KnownEntries) {
  const struct {
    int i, v;
  } cases[] = {{0, 0},     {1, 0},     {2, 16},    {3, 25},     {4, 32},     {5, 37},      {8, 48},      {16, 64},
               {100, 106}, {255, 127}, {256, 128}, {1000, 159}, {4096, 192}, {65535, 255}, {62759, 255}, {62758, 254}};
  for (auto c : cases) EXPECT_EQ(log_table.lookup(U32(c.i)), c.v) << c.i;
  for (int i = 1; i < 65536; i++) ASSERT_LE(log_table.lookup(U32(i - 1)), log_table.lookup(U32(i)));
  // The argument is masked, not clamped.
  EXPECT_EQ(log_table.lookup(0x10002), 16);
}

TEST(LogU32, WholeRange) {
  EXPECT_EQ(log_u32(0), 0);
  EXPECT_EQ(log_u32(1), 0);
  EXPECT_EQ(log_u32(0xFFFF), 255);
  EXPECT_EQ(log_u32(0x10000), 256);
  // From 0x10000 up, the value is looked up 16 bits lower and 256 is added: 0x1000000 becomes
  // entry 0x100, 128 + 256 = 384.
  EXPECT_EQ(log_u32(0x1000000), log_table.lookup(0x100) + 256);
  EXPECT_EQ(log_u32(0xFFFFFFFF), 511);
}

TEST(Hash5, KnownValues) {
  EXPECT_EQ(hash5(0, 0, 0, 0, 0), 0u);
  EXPECT_EQ(hash5(1, 2, 3, 4, 5), 0x49CD3EC4u);
  // Omitted values are 0xFFFFFFFF.
  EXPECT_EQ(hash5(7, 9), hash5(7, 9, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF));
}

TEST(LaggedXorRng, FirstWordsAndValues) {
  LaggedXorRng rng;
  EXPECT_EQ(rng.word(2), 2451732073u);
  EXPECT_EQ(rng.word(3), 1276824833u);
  const U32 expected[] = {0x906D9AB0, 0xF8ED6183, 0x93639488, 0xCDF0C823, 0x78896628};
  for (U32 e : expected) EXPECT_EQ(rng.next(), e);
}

TEST(Startup, TheSharedGeneratorIsUntouchedAtStart) {
  // Nothing draws before the first coded bit.
  LaggedXorRng fresh;
  // This draw advances shared_random, so the test relies on no earlier draw in the same process.
  EXPECT_EQ(shared_random.next(), fresh.next());
}

namespace {
// Rounds toward minus infinity for b > 0: floor_div(-1, 128) is -((1 + 127) / 128) = -1, where
// plain division gives 0.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
}  // namespace

// logistic_to_prob over and beyond the logit range, against the definition
// written with floor division instead of shifts and masks.
TEST(LogisticToProb, EqualsItsDefinitionOverAndBeyondTheRange) {
  for (int d = -3000; d <= 3000; d++) {
    int want;
    if (d > 2047) {
      want = 4095;
    } else if (d < -2047) {
      want = 0;
    } else {
      int64_t f = floor_div(d, 128);
      // w stays in 0..127 for negative d too: d = -1 gives f = -1, k = 15, w = 127. At d = 2047, k
      // + 1 is 32, the last point used.
      int64_t k = f + 16, w = d - 128 * f;
      want = int(floor_div(kLogisticPoints[k] * (128 - w) + kLogisticPoints[k + 1] * w + 64, 128));
    }
    ASSERT_EQ(logistic_to_prob(d), want) << d;
  }
}
