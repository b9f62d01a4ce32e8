/*
 * Fills the lookup tables and the generator's seed words in constructors, using integer arithmetic
 * only.
 */
#include "core/tables.h"

const int kLogisticPoints[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                 310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                 3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};

LogTable::LogTable() : TrackedArray<U8>(65536) {
  // The accumulator passes 2^31 at i = 256: it must be unsigned.
  U32 x = 0xD80000;
  for (int i = 2; i < 65536; i++) {
    // At i = 2 the sum becomes 272336110, whose top byte is 16.
    x += 774541002u / U32(2 * i - 1);
    data[i] = U8(x >> 24);
  }
}

LogitTable::LogitTable() : TrackedArray<short>(4096) {
  int c = 0;
  for (int d = -2047; d <= 2047; d++) {
    int q = logistic_to_prob(d);
    // c never moves back, so the least d reaching a probability keeps it.
    for (; c <= q; c++) data[c] = short(d);
  }
  // The last q is 4094, so the loop never reaches this entry.
  data[4095] = 2047;
}

LaggedXorRng::LaggedXorRng() : state(64), position(0) {
  state[0] = 123456789;
  state[1] = 987654321;
  for (int k = 0; k < 62; k++) state[k + 2] = state[k + 1] * 11 + ((state[k] * 23) >> 4);
}
