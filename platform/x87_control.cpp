#include "platform/x87_control.h"

#include <cstdint>
#include <limits>

bool x87_set_extended_precision() {
#if defined(__i386__) || defined(__x86_64__)
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  // Precision control (bits 8-9) = 11: 64-bit significand; rounding (10-11) = 00.
  cw = uint16_t((cw & ~0x0F00) | 0x0300);
  __asm__ volatile("fldcw %0" : : "m"(cw));
  uint16_t check;
  __asm__ volatile("fnstcw %0" : "=m"(check));
  return (check & 0x0F00) == 0x0300;
#else
  return false;
#endif
}

namespace {

bool check_extended_arithmetic() {
  if (std::numeric_limits<long double>::digits != 64) return false;
  if (!x87_set_extended_precision()) return false;
  // 1 + 2^-63 survives only with a 64-bit significand; adding 2^-64 to it
  // must round to even (back to 1 + 2^-63 + 2^-63 = 1 + 2^-62).
  volatile long double one = 1.0L;
  volatile long double a = one + 0x1p-63L;
  volatile long double b = a + 0x1p-64L;
  return a != one && b == one + 0x1p-62L;
}

}  // namespace

bool extended_arithmetic_ready() {
  static const bool ready = check_extended_arithmetic();
  return ready;
}
