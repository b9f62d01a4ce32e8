#include "core/adaptive.h"

CountedRefiner::CountedRefiner(int n) : AdaptiveProbTable(24 * n) {
  // Bin r starts at the probability of the centre of the r-th of 24 equal
  // logit steps, with a count of 6.
  for (int cx = 0; cx < n; cx++)
    for (int r = 0; r < 24; r++)
      entries[24 * cx + r] = (U32(logistic_to_prob((2 * r + 1) * 4096 / 48 - 2048)) << 20) | 6;
}
