// Record length detection: finds a fixed record length (table rows, fixed-size
// structures, sample frames) from byte values that repeat at equal distances.
// Its state lives for the whole run and is shared by the general path and the
// audio model, which both drive record_length_model.
#pragma once
#include "core/coding_state.h"

struct RecordLengthState {
  // Per byte value, byte_pos at its last four byte starts seen (0 newest).
  int last_byte_positions[4][256];
  // Per two-byte value (older byte high), byte_pos at its last byte start.
  int last_pair_position[65536];
  int record_length;  // always >= 2
  int record_candidate[2];
  int record_candidate_hits[2];

  // Candidate check and promotion at the byte start n whose completed byte
  // is b1. Returns the distance d = n - P0[b1], which feeds the contexts
  // whether or not it was a candidate.
  int observe(int n, int b1);
  // Stores n as the newest position of b1 and of the pair w.
  void store(int n, int b1, int w);
};

// The one state of the run (zero positions, length 2, candidates 4 and 3).
RecordLengthState& record_length_state();

// The twelve context values A1..A3, B1..B3, C1..C3, D1..D3 at the byte start
// n, from last_four_bytes and history, the distance d of observe, the record
// length rl and the last position of the newest byte pair.
void record_contexts(U32 cx[12], int n, int d, int rl, int pair_position);
