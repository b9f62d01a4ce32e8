// Contexts of the successor and delimiter-distance models, kept apart from
// their maps so that they can be checked on their own.
#pragma once
#include "core/coding_state.h"

// The bytes that followed earlier occurrences of the last byte and of the last
// two bytes. The two tables are fixed-size and outside the memory count.
class SuccessorContexts {
 public:
  static constexpr int kCount = 6;
  // At a byte start, from the last three bytes of last_four_bytes.
  void update();
  U32 context[kCount];

  U32 successors_of_byte[256] = {};     // last four followers, newest low
  U16 successors_of_pair[65536] = {};   // last two followers of older*256+newer
};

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
