// Contexts of the successor model, kept apart from its map so that they can
// be checked on their own.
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

  U32 successors_of_byte[256] = {};    // last four followers, newest low
  U16 successors_of_pair[65536] = {};  // last two followers of older*256+newer
};
