#include "platform/x87_control.h"

#include <cstdint>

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
