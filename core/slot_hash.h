// Small hash tables of fixed-size elements (a U16 check, then data bytes, the
// first being the priority) kept in most-recently-used order within windows of
// eight, and the run map built on the 4-byte one.
#pragma once
#include "core/coding_state.h"
#include "core/mixer.h"
#include "core/prefetch.h"
#include "core/tables.h"
#include "core/tracked_array.h"

template <int E>
class SlotHash {
 public:
  explicit SlotHash(int n) : elements(n * E), mask(n - 1) {}
  // The element of context i, moved to the front of its window; the result
  // points one byte before its first data byte (p[1] is the priority).
  U8* find(U32 i);
  U8* element(int k) { return elements.ptr() + k * E; }
  // Brings the window of context i into the cache ahead of find (never
  // changes a result).
  void prefetch(U32 i) const {
    const U8* w = elements.ptr() + size_t((i * 8) & U32(mask)) * E;
    prefetch_line(w);
    prefetch_line(w + 8 * E - 1);
  }

 private:
  TrackedArray<U8, 64> elements;
  int mask;
};
using SlotHash4 = SlotHash<4>;
using SlotHash9 = SlotHash<9>;

// The byte that last followed a context and how often in a row it did.
class RunHistoryMap {
 public:
  explicit RunHistoryMap(int bytes);
  void set_context(U32 cx);
  int predict() const {
    const int n = cur_ptr[0], y = cur_ptr[1];
    const int k = bit_pos;
    if (((y + 256) >> (8 - k)) != partial_byte) return 0;
    const int v = 8 * log_table.lookup(U32(n + 1));
    return ((y >> (7 - k)) & 1) ? v : -v;
  }
  // Starts loading the window of context cx ahead of set_context.
  void prefetch(U32 cx) const { table.prefetch(cx); }
  int mix(NeuralMixer& m) {
    m.add_input(predict());
    return cur_ptr[0] != 0;
  }
  // The current element's run count and byte (for tests).
  int run_count() const { return cur_ptr[0]; }
  int run_byte() const { return cur_ptr[1]; }

 private:
  SlotHash4 table;
  U8* cur_ptr;
};
