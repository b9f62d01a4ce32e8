// Fixed numeric functions of the prediction path: logistic and logit
// conversion, integer logarithm, hashing and the lagged-XOR generator.
// All integer; every value here is part of the archive format.
#pragma once
#include "core/coding_state.h"
#include "core/tracked_array.h"

// The logistic curve sampled every 128 logit units, logit (k - 16) * 128.
// Stored values, not recomputed: entry 16 (logit 0) is 2047.
extern const int kLogisticPoints[33];

// Logit d (any int) to a 12-bit probability, by linear interpolation.
inline int logistic_to_prob(int d) {
  if (d > 2047) return 4095;
  if (d < -2047) return 0;
  int k = (d >> 7) + 16;
  int w = d & 127;
  return (kLogisticPoints[k] * (128 - w) + kLogisticPoints[k + 1] * w + 64) >> 7;
}

// 16 * log2(i) for i in 0..65535, built by integer steps (entries 0 and 1 are 0).
class LogTable : public TrackedArray<U8> {
 public:
  LogTable();
  int lookup(U32 x) const { return data[x & 0xFFFF]; }
};

// Entry p: the least logit whose probability is at least p; entry 4095 is 2047.
class LogitTable : public TrackedArray<short> {
 public:
  LogitTable();
};

extern LogTable log_table;
extern LogitTable logit_table;

// 12-bit probability (0..4095, unchecked) to logit -2047..2047.
inline int prob_to_logit(int p) { return logit_table[p]; }

// About 16 * log2(x) over the whole 32-bit range, 0..511.
inline int log_u32(U32 x) {
  if (x > 0xFFFFFF) return log_table.lookup(x >> 16) + 256;
  if (x > 0xFFFF) return log_table.lookup(x >> 8) + 128;
  return log_table.lookup(x);
}

// Hash of five 32-bit values; callers pass 0xFFFFFFFF for values they omit.
inline U32 hash5(U32 a, U32 b = 0xFFFFFFFF, U32 c = 0xFFFFFFFF, U32 d = 0xFFFFFFFF, U32 e = 0xFFFFFFFF) {
  U32 h = a * 200002979u + b * 30005491u + c * 50004239u + d * 70004807u + e * 110002499u;
  return h ^ (h >> 9) ^ (a >> 2) ^ (b >> 3) ^ (c >> 4) ^ (d >> 5) ^ (e >> 6);
}

// Lagged XOR generator (lags 24 and 55 over a 64-word window). Drawn only by
// HashedHistoryMap, in model order, so its sequence is part of the format.
class LaggedXorRng {
 public:
  LaggedXorRng();
  U32 next() {
    ++position;
    U32 j = position;
    U32 v = state[(j - 24) & 63] ^ state[(j - 55) & 63];
    state[j & 63] = v;
    return v;
  }
  U32 word(int i) const { return state[i]; }

 private:
  TrackedArray<U32> state;
  U32 position;
};

extern LaggedXorRng shared_random;
