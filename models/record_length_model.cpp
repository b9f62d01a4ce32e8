#include "models/record_length_model.h"

#include "core/history_map.h"
#include "core/ring_buffer.h"
#include "core/tables.h"
#include "models/models.h"

namespace {

// Plain static data (not tracked): the memory report leaves it out.
RecordLengthState record_state = {{}, {}, 2, {4, 3}, {0, 0}};

// Distances wrap like the 32-bit ints they are, even after 2^31 bytes.
inline int wrap_sub(int a, int b) { return int(U32(a) - U32(b)); }

}  // namespace

RecordLengthState& record_length_state() { return record_state; }

int RecordLengthState::observe(int n, int b1) {
  int* p0 = last_byte_positions[0];
  int* p1 = last_byte_positions[1];
  int* p2 = last_byte_positions[2];
  int* p3 = last_byte_positions[3];
  const int d = wrap_sub(n, p0[b1]);
  // Five equally spaced occurrences (this one and the four stored); short
  // distances need two more, read from the history.
  if (d > 1 && wrap_sub(p0[b1], p1[b1]) == d && wrap_sub(p1[b1], p2[b1]) == d && wrap_sub(p2[b1], p3[b1]) == d &&
      (d > 15 || (history.back(5 * d + 1) == b1 && history.back(6 * d + 1) == b1))) {
    if (d == record_candidate[1]) {
      record_candidate_hits[1]++;
    } else if (d == record_candidate[0]) {
      record_candidate_hits[0]++;
    } else if (record_candidate_hits[1] > record_candidate_hits[0]) {
      record_candidate[0] = d;
      record_candidate_hits[0] = 1;
    } else {
      // Ties replace slot 1.
      record_candidate[1] = d;
      record_candidate_hits[1] = 1;
    }
  }
  // Slot 1 first, then slot 0 looked at afresh.
  if (record_candidate_hits[1] > 15 && record_length != record_candidate[1]) {
    record_length = record_candidate[1];
    record_candidate_hits[0] = record_candidate_hits[1] = 0;
  }
  if (record_candidate_hits[0] > 15 && record_length != record_candidate[0]) {
    record_length = record_candidate[0];
    record_candidate_hits[0] = record_candidate_hits[1] = 0;
  }
  return d;
}

void RecordLengthState::store(int n, int b1, int w) {
  last_byte_positions[3][b1] = last_byte_positions[2][b1];
  last_byte_positions[2][b1] = last_byte_positions[1][b1];
  last_byte_positions[1][b1] = last_byte_positions[0][b1];
  last_byte_positions[0][b1] = n;
  last_pair_position[w] = n;
}

void record_contexts(U32 cx[12], int n, int d, int rl, int pair_position) {
  const U32 b1 = last_four_bytes & 0xFF;
  const U32 b2 = (last_four_bytes >> 8) & 0xFF;
  const U32 w = last_four_bytes & 0xFFFF;
  const int dc = d < 255 ? d : 255;
  // The distance to the pair's last position taken unsigned.
  const U32 e = U32(log_u32(U32(n) - U32(pair_position)) >> 2);
  // C's % on ints: negative once byte_pos passes 2^31.
  const U32 col = U32(n % rl);
  const U32 r = U32(rl);
  const U32 back1 = U32(history.back(rl));
  const U32 back2 = U32(history.back(int(2 * r)));
  // Fields overlap where rl or col are wide; the overlaps are part of the
  // context values.
  cx[0] = U32(dc >> 2) | b1 << 8;
  cx[1] = e | w << 9;
  cx[2] = back1 << 10 | r | back2 << 18;
  cx[3] = w | r << 8;
  cx[4] = b2 | r << 16;
  cx[5] = b1 | r << 8;
  cx[6] = b1 << 8 | U32(dc);
  cx[7] = b1 << 17 | b2 << 9 | e;
  cx[8] = b1 << 8 | back1;
  cx[9] = back1 << 10 | r | col << 18;
  cx[10] = b1 << 10 | r | col << 18;
  cx[11] = r << 12 | col;
}

void record_length_model(NeuralMixer& m) {
  // Built on the first call, in this order; only the last depends on the level.
  static HashedHistoryMap map_a(0x8000, 3);
  static HashedHistoryMap map_b(0x4000, 3);
  static HashedHistoryMap map_c(0x10000, 3);
  static HashedHistoryMap map_d(model_mem(), 3);

  if (bit_pos == 0) {
    RecordLengthState& st = record_state;
    const int n = byte_pos;
    const int b1 = int(last_four_bytes & 0xFF);
    const int w = int(last_four_bytes & 0xFFFF);
    const int d = st.observe(n, b1);
    U32 cx[12];
    record_contexts(cx, n, d, st.record_length, st.last_pair_position[w]);
    // The order of the calls fixes each context's inputs.
    for (int i = 0; i < 3; i++) map_a.set_context(cx[i]);
    for (int i = 3; i < 6; i++) map_b.set_context(cx[i]);
    for (int i = 6; i < 9; i++) map_c.set_context(cx[i]);
    for (int i = 9; i < 12; i++) map_d.set_context(cx[i]);
    st.store(n, b1, w);
  }

  map_a.add_inputs(m);
  map_b.add_inputs(m);
  map_c.add_inputs(m);
  map_d.add_inputs(m);
}
