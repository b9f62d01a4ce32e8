// Bit-history states and the hashed history map that most models are built
// from: per context and byte prefix a one-byte state in 64-byte buckets, plus
// a run record, giving six mixer inputs per context and bit.
#pragma once
#include "core/adaptive.h"
#include "core/coding_state.h"
#include "core/mixer.h"
#include "core/prefetch.h"
#include "core/tracked_array.h"

// Row s: next state after a 0, after a 1, count of zeros, count of ones.
extern const U8 kBitHistoryNext[256][4];

struct SlotBucket {
  U16 check[7];
  U8 mru;
  U8 slot[7][7];
  // Byte 0 of the slot whose check is c, claiming the lowest-priority slot
  // outside the two most recently used ones when none is.
  U8* lookup(U16 c) {
    const int recent = mru & 15;
    return check[recent] == c ? slot[recent] : lookup_scan(c);
  }
  // lookup when the most recent slot is not c's.
  U8* lookup_scan(U16 c);
};
static_assert(sizeof(SlotBucket) == 64, "a bucket is one cache line");

class HashedHistoryMap {
 public:
  HashedHistoryMap(int bytes, int contexts);
  ~HashedHistoryMap();
  HashedHistoryMap(const HashedHistoryMap&) = delete;
  HashedHistoryMap& operator=(const HashedHistoryMap&) = delete;

  // Next context of this byte; only at bit_pos 0, always in the same order.
  // Contexts beyond the count the map was built for are ignored.
  void set_context(U32 cx) {
    const int i = ctx_set_count;
    // The owners promise at most context_count contexts per byte; a broken
    // promise must not write past the per-context arrays.
    if (i >= context_count) return;
    ctx_set_count = i + 1;
    U32 h = cx * 987654323u + U32(i);
    h = h << 16 | h >> 16;
    h = h * 123456791u + U32(i);
    hashes[i] = h;
    prefetch_line(&buckets[int((h + 1) & U32(buckets.size() - 1))]);
  }
  // Once per bit: 6 inputs per context set this byte; returns the number of
  // contexts whose state for the next bit is not zero.
  int mix(NeuralMixer& m);
  // mix for owners that do not use the count.
  void add_inputs(NeuralMixer& m);
  int mix_inputs(NeuralMixer& m, int partial_byte, int bit_pos, int c1, int last_bit);
  static int mix_state(NeuralMixer& m, int state, AdaptiveProbTable& table);

  // Inspection for tests.
  int contexts_set() const { return ctx_set_count; }
  U32 context_hash(int i) const { return hashes[i]; }
  // The state that predicts the coming bit, or -1 when the context has none.
  int state(int i) const {
    const U32 at = context_states[i].state_at;
    return at == kNoState ? -1 : byte_at(at);
  }
  U8* state_ptr(int i) {
    const U32 at = context_states[i].state_at;
    return at == kNoState ? nullptr : base() + at;
  }
  int run_count(int i) const { return byte_at(context_states[i].run); }
  int run_byte(int i) const { return byte_at(context_states[i].run + 1); }
  int bucket_count() const { return buckets.size(); }
  SlotBucket& bucket(int b) { return buckets[b]; }

 private:
  static constexpr U32 kNoState = 0xFFFFFFFFu;
  U8* base() { return reinterpret_cast<U8*>(buckets.ptr()); }
  int byte_at(U32 off) const { return reinterpret_cast<const U8*>(buckets.ptr())[off]; }
  // Byte offset of byte 0 of the slot of the context with hash h for
  // partial byte value v.
  U32 find_slot(U32 h, U32 v);
  // mix_inputs without the count.
  void mix_bit(NeuralMixer& m, int partial_byte, int bit_pos, int c1, int last_bit);
  // mix_bit for bit position K after the bit BIT. Out of line, each loop
  // gets registers of its own (fewer instructions than inlined in mix_bit).
  template <int K, int BIT>
  [[gnu::noinline]] void mix_at(NeuralMixer& m, int partial_byte, int c1);
  // Position 0 of context i: finds its byte-start slot, restores a context
  // seen once, and closes the run record of the previous byte with c1.
  struct ContextState;
  U32 byte_start(ContextState& c, U32 h, int c1, SlotBucket* bucket0, U32 mask);
  // Rebuilds the states of the one byte seen after the context with hash h
  // whose byte-start slot is at start.
  void restore(U32 h, U32 start);

  int context_count;
  TrackedArray<SlotBucket, 64> buckets;
  // Byte offsets into buckets rather than pointers: the counted bytes are
  // those of 32-bit pointers, and the per-context arrays stay small.
  // What the per-bit loop reads of one context, side by side.
  struct ContextState {
    U32 state_at;  // state byte of the coming bit, or kNoState
    U32 slot;      // byte 0 of the slot in use
    U32 chosen;    // the state whose table entry the next bit trains
    U32 run;       // byte 3 of the byte-start slot (count, then byte)
  };
  TrackedArray<ContextState> context_states;
  // Per context a table of 256 adaptive probabilities, one per state
  // (context i owns entries 256i..256i+255).
  TrackedArray<U32> state_entries;
  // Per context the hash set by set_context, read only at the positions
  // that look up or prefetch slots (a plain allocation, as the chosen
  // entries it changed places with were).
  U32* hashes;
  int ctx_set_count = 0;
};
