// Adaptive probability tables, the counted refiner and direct probability
// maps. Each per-bit call first trains the entry its previous call chose, with
// last_bit, then chooses the entry for the coming bit.
#pragma once
#include "core/coding_state.h"
#include "core/mixer.h"
#include "core/tables.h"
#include "core/tracked_array.h"

// Per entry: 22-bit probability in bits 31..10, confidence count in 9..0.
class AdaptiveProbTable {
 public:
  explicit AdaptiveProbTable(int n = 256) : size(n), cur_ctx(0), entries(n) {
    for (int i = 0; i < n; i++) entries[i] = 0x80000000u;
  }
  int predict(int cx, int limit) {
    update(limit);
    cur_ctx = cx;
    return int(entries[cx] >> 20);
  }
  void update(int limit) { entries[cur_ctx] = trained(entries[cur_ctx], limit, last_bit); }
  // Entry e after one training step with bit.
  static U32 trained(U32 e, int limit, int bit) {
    const U32 c = e & 1023;
    // A count at the limit stays, one below it grows by one (the sign bit
    // of c - limit); one above it (never produced by the system's own
    // calls) is set to the limit.
    if (c > U32(limit))
      e = (e & 0xFFFFFC00u) | U32(limit);
    else
      e += (c - U32(limit)) >> 31;
    // d = ((bit << 22) - p) >> 3 for the 22-bit probability p = e >> 10,
    // rounded toward minus infinity: bit * 2^19 less p / 8 rounded up,
    // which is (e + 7 * 1024) >> 13 (the count bits never carry; 64 bits,
    // as the sum passes 2^32 near probability 1).
    const int d = (bit << 19) - int((uint64_t(e) + 7 * 1024) >> 13);
    // The product passes the signed range for small counts; its value
    // modulo 2^32 is the one used.
    U32 step = (U32(kCountReciprocal[c]) * U32(d)) & 0xFFFFFC00u;
    return e + step;
  }
  U32 entry(int i) const { return entries[i]; }

 protected:
  int size;
  int cur_ctx;
  TrackedArray<U32> entries;
};

// 24 bins per context over the logit scale; refines a probability by
// interpolating between the two bins around its logit.
class CountedRefiner : public AdaptiveProbTable {
 public:
  explicit CountedRefiner(int n);
  int refine(int prob, int cx, int limit) {
    update(limit);
    int s = prob_to_logit(prob) * 23 + 47104;
    int lo = 24 * cx + (s >> 12);
    int w = s & 4095;
    cur_ctx = lo + (w >> 11);
    return int(((entries[lo] >> 13) * U32(4096 - w) + (entries[lo + 1] >> 13) * U32(w)) >> 19);
  }
};

// A 16-bit probability per context row and partial byte, fixed-rate learning.
class DirectProbMap {
 public:
  explicit DirectProbMap(int bytes) : probs(bytes / 2), cur_ctx(0), cur_index(0) {
    for (int i = 0; i < probs.size(); i++) probs[i] = 0x8000;
  }
  // Bits of cx shifted out of the row index are lost.
  void set_context(int cx) { cur_ctx = int((U32(cx) << 8) & U32(probs.size() - 256)); }
  void mix(NeuralMixer& m, int rate) {
    int q = probs[cur_index];
    q += ((last_bit << 16) + (1 << (rate - 1)) - q) >> rate;
    probs[cur_index] = U16(q);
    cur_index = cur_ctx + partial_byte;
    m.add_input(prob_to_logit(probs[cur_index] >> 4));
  }
  int entry(int i) const { return probs[i]; }

 private:
  TrackedArray<U16> probs;
  int cur_ctx;
  int cur_index;  // the entry chosen by the last mix (an index, not a pointer)
};
