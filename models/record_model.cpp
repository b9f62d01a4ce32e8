#include "models/record_model.h"

#include "core/history_map.h"
#include "core/tables.h"
#include "core/tracked_array.h"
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
  if (d > 1 && wrap_sub(p0[b1], p1[b1]) == d && wrap_sub(p1[b1], p2[b1]) == d &&
      wrap_sub(p2[b1], p3[b1]) == d &&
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

void record_length_model(NeuralMixer& m) {
  // Built on the first call, in this order; only the last depends on the level.
  static HashedHistoryMap map_a(0x8000, 3);
  static HashedHistoryMap map_b(0x4000, 3);
  static HashedHistoryMap map_c(0x10000, 3);
  static HashedHistoryMap map_d(model_mem(), 3);

  if (bit_pos == 0) {
    RecordLengthState& st = record_state;
    const int n = byte_pos;
    const U32 b1 = last_four_bytes & 0xFF;
    const U32 b2 = (last_four_bytes >> 8) & 0xFF;
    const U32 w = last_four_bytes & 0xFFFF;
    const int d = st.observe(n, int(b1));
    const int rl = st.record_length;
    const int dc = d < 255 ? d : 255;
    const U32 e = U32(log_u32(U32(n) - U32(st.last_pair_position[w])) >> 2);
    // C's % on ints: negative once byte_pos passes 2^31.
    const U32 col = U32(n % rl);
    const U32 r = U32(rl);
    const U32 back1 = U32(history.back(rl));
    const U32 back2 = U32(history.back(int(2 * r)));
    // Fields overlap where rl or col are wide; the overlaps are part of the
    // context values. The order of the calls fixes each context's inputs.
    map_a.set_context(U32(dc >> 2) | b1 << 8);
    map_a.set_context(e | w << 9);
    map_a.set_context(back1 << 10 | r | back2 << 18);
    map_b.set_context(w | r << 8);
    map_b.set_context(b2 | r << 16);
    map_b.set_context(b1 | r << 8);
    map_c.set_context(b1 << 8 | U32(dc));
    map_c.set_context(b1 << 17 | b2 << 9 | e);
    map_c.set_context(b1 << 8 | back1);
    map_d.set_context(back1 << 10 | r | col << 18);
    map_d.set_context(b1 << 10 | r | col << 18);
    map_d.set_context(r << 12 | col);
    st.store(n, int(b1), int(w));
  }

  map_a.mix(m);
  map_b.mix(m);
  map_c.mix(m);
  map_d.mix(m);
}
