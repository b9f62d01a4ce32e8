#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "core/mixer.h"
#include "core/tables.h"

namespace {

// A plain transcription of the two-layer mixer, with the kernels written
// from their definitions, run beside the real one over random bits: every
// mix result and, at the end, every weight of both layers must agree.
int clamp16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

struct ReferenceMixer {
  int capacity, select;
  std::vector<short> in, w;
  std::vector<int> sel, out;
  int row_base = 0, count = 0;
  std::unique_ptr<ReferenceMixer> second;

  ReferenceMixer(int n, int m, int s, int init)
      : capacity((n + 7) & ~7), select(s), in(size_t(capacity)), w(size_t(capacity) * m, short(init)),
        out(size_t(s), 2048) {
    if (s > 1) second = std::make_unique<ReferenceMixer>(s, 1, 1, 32767);
  }
  void add(int x) { in[size_t(count++)] = short(x); }
  void choose(int cx, int range) {
    sel.push_back(row_base + cx);
    row_base += range;
  }
  int dot(int row) const {
    U32 total = 0;
    for (int k = 0; k < count / 2; k++) {
      const short* r = &w[size_t(row) * capacity];
      const U32 pair = U32(in[2 * k] * r[2 * k]) + U32(in[2 * k + 1] * r[2 * k + 1]);
      total += U32(int32_t(pair) >> 8);
    }
    return int32_t(total);
  }
  int mix() {
    while (count % 8) in[size_t(count++)] = 0;
    if (second) {
      second->train();  // learns the previous bit first
      for (size_t i = 0; i < sel.size(); i++) {
        out[i] = count == 0 ? 4095 : logistic_to_prob(dot(sel[i]) >> 5);
        second->add(prob_to_logit(out[i]));
      }
      second->choose(0, 1);
      return second->mix();
    }
    out[0] = count == 0 ? 4095 : logistic_to_prob(dot(0) >> 8);
    return out[0];
  }
  void train() {
    for (size_t i = 0; i < sel.size(); i++) {
      const int err = ((last_bit << 12) - out[i]) * 7;
      if (err == 0 || count == 0) continue;
      const int e = short(err);
      short* r = &w[size_t(sel[i]) * capacity];
      for (int j = 0; j < count; j++) {
        const int h = (clamp16(2 * in[j]) * e) >> 16;
        r[j] = short(clamp16(r[j] + ((h + 1) >> 1)));
      }
    }
    sel.clear();
    row_base = count = 0;
  }
};

void run(bool scalar) {
  mixer_force_scalar = scalar;
  const int kInputs = 45, kSets = 24, kSelect = 7;
  NeuralMixer real(kInputs, kSets, kSelect, 128);
  ReferenceMixer ref(kInputs, kSets, kSelect, 128);
  std::mt19937 g(scalar ? 5 : 6);
  last_bit = 0;
  for (int bit = 0; bit < 4000; bit++) {
    real.train();
    ref.train();
    // Input counts from 0 to all 45 (so padding meets stale lanes of the
    // previous bit), large and saturating values among them.
    const int n = int(g() % (kInputs + 1));
    for (int i = 0; i < n; i++) {
      const int x = g() % 8 == 0 ? int(g() % 80001) - 40000 : int(g() % 4001) - 2000;
      real.add_input(x);
      ref.add(x);
    }
    // 0 to 7 rows, sometimes the same row twice.
    const int rows = int(g() % (kSelect + 1));
    for (int r = 0; r < rows; r++) {
      const int cx = g() % 4 == 0 ? 0 : int(g() % 3);
      real.select_weight_set(cx, 3);
      ref.choose(cx, 3);
    }
    ASSERT_EQ(real.mix(), ref.mix()) << "bit " << bit << " inputs " << n << " rows " << rows;
    last_bit = int(g() & 1);
  }
  for (int r = 0; r < kSets; r++)
    for (int i = 0; i < real.capacity(); i++)
      ASSERT_EQ(real.weight(r, i), ref.w[size_t(r) * ref.capacity + i]) << "row " << r << " lane " << i;
  for (int i = 0; i < 8; i++) ASSERT_EQ(real.second()->weight(0, i), ref.second->w[size_t(i)]) << "second layer lane " << i;
  mixer_force_scalar = false;
}

TEST(ReviewMapsMixer, VectorKernelsEqualThePlainTranscription) { run(false); }
TEST(ReviewMapsMixer, ScalarKernelsEqualThePlainTranscription) { run(true); }

}  // namespace
