// Drives the global coding state bit by bit, as the bit predictor does after
// each coded bit, so that a model can be tested on its own.
#pragma once
#include "core/coding_state.h"
#include "core/tracked_array.h"

// Appends bit to the coding state: partial byte, history, byte_pos,
// last_four_bytes and bit_pos advance exactly as after a coded bit.
inline void advance_bit(int bit) {
  last_bit = bit;
  partial_byte = partial_byte * 2 + bit;
  if (partial_byte >= 256) {
    history.at(byte_pos) = U8(partial_byte - 256);
    byte_pos++;
    last_four_bytes = (last_four_bytes << 8) + U32(partial_byte - 256);
    partial_byte = 1;
  }
  bit_pos = (bit_pos + 1) & 7;
}

// Appends a whole byte without calling any model (history only).
inline void append_byte(int c) {
  for (int i = 7; i >= 0; i--) advance_bit((c >> i) & 1);
}
