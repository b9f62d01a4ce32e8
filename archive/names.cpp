/*
 * Byte-wise ASCII checks on names, independent of locale; bytes from 0x80 up pass through
 * unchanged.
 */
#include "archive/names.h"

bool has_control_byte(const char* name) {
  // Read as unsigned, since a signed char would put UTF-8 bytes below 0x20.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++)
    if (*p < 0x20 || *p == 0x7F) return true;
  return false;
}

std::string printable_name(const char* name) {
  std::string s(name);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

int names_equal_nocase(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    int x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return 0;
  }
  // At least one string has ended here; a mere prefix gives 0.
  return *a == *b;
}
