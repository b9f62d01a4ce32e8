// Rings on tracked arrays: the history of coded bytes and a ring of ints.
#pragma once

#include "core/coding_state.h"
#include "core/tracked_array.h"

// Ring of every coded byte; the size is 0 or a power of two.
class HistoryBuffer : public TrackedArray<U8> {
 public:
  explicit HistoryBuffer(int n = 0) : TrackedArray<U8>(n) {}
  void set_size(int n) {
    if (n != 0) resize(n);
  }
  U8& at(int i) { return data[U32(i) & U32(count - 1)]; }
  // The i-th last whole byte: (byte_pos - i) modulo 2^32, masked into the ring.
  int back(int i) const { return data[(U32(byte_pos) - U32(i)) & U32(count - 1)]; }
  int size() const { return count; }
};

// Ring of ints; the size is a power of two.
class IntRingBuffer : public TrackedArray<int> {
 public:
  explicit IntRingBuffer(int n) : TrackedArray<int>(n) {}
  int& at(int i) { return data[U32(i) & U32(count - 1)]; }
};

extern HistoryBuffer history;
