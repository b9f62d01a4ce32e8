// Word, number, line and column contexts. Kept apart from the map so that the
// contexts can be checked on their own.
#pragma once
#include "core/coding_state.h"

class WordContexts {
 public:
  static constexpr int kCount = 38;  // set per byte (the map is built for 44)
  // At a byte start: folds in b1 = back(1) and computes the contexts from it,
  // back(2..6), byte_pos, last_four_bytes and the byte above in the ring.
  void update();
  U32 context[kCount];

  // Hashes and registers wrap modulo 2^32.
  U32 W[6] = {};        // W0 the word being read, W1..W5 the words before it
  U32 D0 = 0, D1 = 0;   // digit run being read, the previous one
  U32 T = 0;            // every letter seen
  U32 SB = 0, LB = 0;   // one bit per byte: space or line feed, letter
  int SC = 0, LC = 0;   // set bits of SB and LB
  int WL = 0, LWL = 0;  // letters in this word (at most 45), in the previous
  int PD = 0;           // bytes since . ! ? , ; : (at most 63)
  int LF1 = 0;          // first byte of this line, lower-cased, at most 96
  int col = 0, above = 0;
  // History indexes of the last two line feeds; the start values make the
  // first line's column byte_pos + 2.
  int line_starts[2] = {-2, -3};
};
