// Bit-history states and the hashed history map that most models are built
// from: per context and byte prefix a one-byte state in 64-byte buckets, plus
// a run record, giving six mixer inputs per context and bit.
#pragma once
#include "core/adaptive.h"
#include "core/coding_state.h"
#include "core/mixer.h"
#include "core/tracked_array.h"

// Row s: next state after a 0, after a 1, count of zeros, count of ones.
extern const U8 kBitHistoryNext[256][4];

struct SlotBucket {
  U16 check[7];
  U8 mru;
  U8 slot[7][7];
  // Byte 0 of the slot whose check is c, claiming the lowest-priority slot
  // outside the two most recently used ones when none is.
  U8* lookup(U16 c);
};
static_assert(sizeof(SlotBucket) == 64, "a bucket is one cache line");

class HashedHistoryMap {
 public:
  HashedHistoryMap(int bytes, int contexts);
  ~HashedHistoryMap();
  HashedHistoryMap(const HashedHistoryMap&) = delete;
  HashedHistoryMap& operator=(const HashedHistoryMap&) = delete;

  // Next context of this byte; only at bit_pos 0, always in the same order.
  void set_context(U32 cx);
  // Once per bit: 6 inputs per context set this byte; returns the number of
  // contexts whose state for the next bit is not zero.
  int mix(NeuralMixer& m);
  int mix_inputs(NeuralMixer& m, int partial_byte, int bit_pos, int c1, int last_bit);
  static int mix_state(NeuralMixer& m, int state, AdaptiveProbTable& table);

 private:
  int context_count;
  TrackedArray<SlotBucket, 64> buckets;
  // Byte offsets into buckets (not pointers: the counted bytes are those of
  // 32-bit pointers, and the tables stay small); kNone marks "no state".
  TrackedArray<U32> cur_ptr;
  TrackedArray<U32> slot_start;
  TrackedArray<U32> cur_ctx;
  TrackedArray<U32> run_rec;
  AdaptiveProbTable* state_tables;
  int ctx_set_count = 0;
};
