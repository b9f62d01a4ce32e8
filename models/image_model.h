// Helpers shared by the image models: neighbour reads at pixel distances, the
// local spread of four neighbours, and the weight sets every image path
// selects.
#pragma once
#include "core/coding_state.h"
#include "core/mixer.h"
#include "core/ring_buffer.h"
#include "core/tables.h"

// The byte d places back. Distances such as 2w + 2 are built from the block's
// width as 32-bit unsigned values and read through the masked ring, so any
// width (even one from a damaged archive) reads some byte of the ring.
inline int pixel_back(U32 d) { return history.back(int(d)); }

// history.back(i) squared, 0..65025.
inline int byte_square(int i) {
  int b = history.back(i);
  return b * b;
}

// Spread of the four neighbours W, NE, N, NW at distances d, w - d, w, w + d:
// s is their sum; the result is about 16 * log2 of their variance.
inline int neighbour_spread(U32 w, U32 d, int& s) {
  s = pixel_back(d) + pixel_back(w - d) + pixel_back(w) + pixel_back(w + d);
  int q = byte_square(int(d)) + byte_square(int(w - d)) + byte_square(int(w)) + byte_square(int(w + d));
  // s * s is never negative, so the quotient rounds down.
  return log_table.lookup(U32(((q - s * s / 4) >> 2) & 0xFFFF));
}

// The four weight sets of the 8- and 24-bit paths, numbered from row 0: a
// fixed row, the bit counter, the mean of N and W (read at this bit) and the
// partial byte.
inline void select_image_weight_sets(NeuralMixer& m, int counter, int counter_range, U32 w, U32 d) {
  m.select_weight_set(2, 8);
  m.select_weight_set(counter, counter_range);
  m.select_weight_set((pixel_back(w) + pixel_back(d)) >> 4, 32);
  m.select_weight_set(partial_byte, 256);
}

// Read-only views of model state, for tests.
class DirectProbMap;
class HashedHistoryMap;
const U32* bilevel_image_contexts();  // the nine context indexes
const U32* bilevel_image_rows();      // r0..r3
int bilevel_image_state(int i);       // entry i of the shared bit-history states
int image8_bit_counter_value();
int image24_bit_counter_value();
const DirectProbMap& image8_direct_map(int i);
const DirectProbMap& image24_direct_map(int i);
const HashedHistoryMap& image8_hashed_map();
const HashedHistoryMap& image24_hashed_map();
