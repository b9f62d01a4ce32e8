// The x87 control word that the audio predictor's arithmetic needs.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/x87_control.h"

#if defined(__i386__) || defined(__x86_64__)
namespace {

uint16_t control_word() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

void set_control_word(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

// 1 + 2^-60 survives only at 64-bit precision.
bool sum_keeps_64_bits() {
  volatile long double one = 1.0L;
  volatile long double sum = one + 0x1p-60L;
  return sum != one;
}

}  // namespace

// A unit left at 53-bit precision and rounding down (as some platforms start)
// is set back to 64 bits and round-to-nearest, and the sums show it.
TEST(X87Control, SetsExtendedPrecisionAndNearestRounding) {
  set_control_word(uint16_t((control_word() & ~0x0F00) | 0x0600));
  EXPECT_FALSE(sum_keeps_64_bits());
  ASSERT_TRUE(x87_set_extended_precision());
  EXPECT_EQ(control_word() & 0x0F00, 0x0300);
  EXPECT_TRUE(sum_keeps_64_bits());
  EXPECT_TRUE(extended_arithmetic_ready());
}
#endif
