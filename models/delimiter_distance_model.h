// Contexts of the delimiter-distance model, kept apart from its map so that
// they can be checked on their own.
#pragma once
#include "core/coding_state.h"

// The last byte with its distance to the last NUL, space and line end.
class DelimiterContexts {
 public:
  static constexpr int kCount = 3;
  // At a byte start, from last_four_bytes and byte_pos.
  void update();
  U32 context[kCount];

  // byte_pos at the byte start right after the last such byte.
  int last_nul_pos = 0;
  int last_space_pos = 0;
  int last_line_end_pos = 0;  // line feed, carriage return or 255
};
