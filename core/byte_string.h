// Growable NUL-terminated text on a tracked array, for names and header text.
#pragma once
#include <cstring>

#include "core/tracked_array.h"

// Growable text; data[count - 1] is always its NUL, so size() counts it.
class ByteString : public TrackedArray<char> {
 public:
  explicit ByteString(const char* s = "") : TrackedArray<char>(1) { append(s); }
  void push_back(char c) {
    if (count == capacity) {
      int old = count;
      resize(count * 2 > 0 ? count * 2 : 1);
      count = old;
    }
    data[count++] = c;
  }
  void pop_back() {
    if (count > 0) --count;
  }
  void append(const char* s) {
    pop_back();
    while (*s) push_back(*s++);
    push_back(0);
  }
  // s may be this string's own text (shortened in place by a NUL).
  void assign(const char* s) {
    size_t len = std::strlen(s);
    resize(int(len) + 1);
    std::memmove(data, s, len + 1);
  }
  const char* c_str() const { return data; }
  char* c_str() { return data; }
};
