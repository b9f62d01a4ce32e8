// Match model: predicts the next bit from the byte that followed the last
// occurrence of the current context, for as long as the bits coded so far
// agree with it. Runs at every level and in every block type.
#include "core/adaptive.h"
#include "core/prefetch.h"
#include "core/ring_buffer.h"
#include "core/tables.h"
#include "models/models.h"

namespace {

// Hash of the last bytes, always below the table size. 7976 = 8 x 997 moves
// each older byte up 3 bits per byte, so only the last few bytes count.
int match_hash = 0;
int match_ptr = 0;     // history index of the predicted byte
int match_length = 0;  // 0 = no match
int match_reported_length = 0;

}  // namespace

int history_match_model(NeuralMixer& m) {
  // Built on the first call, in this order: positions of the last byte start
  // per hash (0 = never), then the one direct map.
  static TrackedArray<int> match_hash_table(model_mem());
  static DirectProbMap match_position_map(0x20000);

  if (bit_pos == 0) {
    const U32 n = U32(match_hash_table.size());
    // The product wraps from level 3 up; computed unsigned.
    match_hash = int((U32(match_hash) * 7976u + U32(history.back(1)) + 1u) & (n - 1));
    if (match_length != 0) {
      // Extended without a lookup; the byte just completed is verified below.
      match_length++;
      match_ptr++;
    } else {
      match_ptr = match_hash_table[match_hash];
      if (match_ptr != 0 && int32_t(U32(byte_pos) - U32(match_ptr)) < history.size()) {
        while (match_length <= 0xFFFD &&
               history.back(match_length + 1) == history.at(int(U32(match_ptr) - U32(match_length) - 1u)))
          match_length++;
      }
    }
    match_hash_table[match_hash] = byte_pos;
    match_reported_length = match_length;
    // The row is the byte position itself (mod 256), whatever the match state.
    match_position_map.set_context(byte_pos);
  }

  if (bit_pos == 7) {
    // The next byte's hash slot is one of two neighbours, whichever the last
    // bit is: start loading them while the rest of this bit runs.
    const U32 n = U32(match_hash_table.size());
    const U32 h = U32(match_hash) * 7976u + U32((partial_byte * 2) & 255) + 1u;
    prefetch_line(match_hash_table.ptr() + (h & (n - 1)));
    prefetch_line(match_hash_table.ptr() + ((h + 1u) & (n - 1)));
  }

  const int predicted = history.at(match_ptr);
  if (match_length != 0 && history.back(1) == history.at(int(U32(match_ptr) - 1u)) &&
      ((predicted + 256) >> (8 - bit_pos)) == partial_byte) {
    if (match_length > 0xFFFE) match_length = 0xFFFE;
    const int y = (predicted >> (7 - bit_pos)) & 1;
    const int a = 4 * log_table.lookup(U32(match_length));
    const int b = 64 * (match_length < 32 ? match_length : 32);
    m.add_input(y ? a : -a);
    m.add_input(y ? b : -b);
  } else {
    // A match lost inside a byte stays lost until the next byte start.
    match_length = 0;
    m.add_input(0);
    m.add_input(0);
  }
  match_position_map.mix(m, 7);
  return match_reported_length;
}
