// Shape-of-text contexts: letter and character classes of the recent bytes and
// three accumulators driven by markup, punctuation and bracket characters.
// Kept apart from the map so that the contexts can be checked on their own.
#pragma once
#include "core/coding_state.h"

// Letter class of c after A-Z -> a-z: 1 vowel, 2 other letter, 3 space, full
// stop, comma or line feed, 4 digit, 6 apostrophe, else 7 or 0 by bit 5.
int letter_class(int c);
// Character class of the byte as coded: 0 NUL, 1 letter, 2 punctuation, 3 white
// space, 4 byte 255, 5 other below 16, 6 other below 64, 7 the rest (127..254).
int byte_class(int c);

class TextStructureContexts {
 public:
  static constexpr int kCount = 14;
  // At a byte start: folds in b1 = last_four_bytes & 0xFF and computes the
  // contexts from it, back(2), back(3) and last_four_bytes.
  void update();
  U32 context[kCount];

  // All signed 32-bit; shifts and sums wrap (computed unsigned).
  int32_t L = 0, D = 0, last_letter_class = 0, K = 0;
  int32_t M = 0, P = 0, N = 0, R = 0;
};
