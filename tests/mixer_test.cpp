#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/mixer.h"
#include "tests/mixer_kernels.h"
#include "core/tables.h"

namespace {

// 16-byte aligned lanes for the kernels.
struct Lanes {
  alignas(16) short v[832];
};

using Kernels = MixerKernel;
inline std::vector<Kernels> all_kernels() { return mixer_kernels(); }

TEST(MixerKernels, PairOfMinusProductsWrapsBeforeTheShift) {
  for (const Kernels& k : all_kernels()) {
    Lanes x{}, w{};
    x.v[2] = x.v[3] = w.v[2] = w.v[3] = -32768;
    EXPECT_EQ(k.dot(x.v, w.v, 8), -8388608) << k.name;
    // Each pair is shifted on its own: (1 * 255) >> 8 is 0 twice, not 510 >> 8.
    Lanes a{}, b{};
    a.v[0] = a.v[2] = 1;
    b.v[0] = b.v[2] = 255;
    EXPECT_EQ(k.dot(a.v, b.v, 8), 0) << k.name;
    // Negative pair sums shift toward minus infinity.
    a.v[0] = -1;
    a.v[2] = 0;
    EXPECT_EQ(k.dot(a.v, b.v, 8), -1) << k.name;
  }
}

TEST(MixerKernels, TrainingSaturatesInputsAndWeights) {
  for (const Kernels& k : all_kernels()) {
    Lanes x{}, w{};
    x.v[0] = 20000;  // doubled input saturates at 32767
    x.v[1] = 20000;
    w.v[1] = 32767;  // stays at the top
    x.v[2] = -20000;
    w.v[2] = -32768;  // stays at the bottom
    x.v[3] = 1000;
    w.v[3] = 5;
    x.v[4] = -1000;
    k.train(x.v, w.v, 8, 28672);
    EXPECT_EQ(w.v[0], 7168) << k.name;  // ((32767 * 28672 >> 16) + 1) >> 1
    EXPECT_EQ(w.v[1], 32767) << k.name;
    EXPECT_EQ(w.v[2], -32768) << k.name;
    EXPECT_EQ(w.v[3], 5 + ((((2000 * 28672) >> 16) + 1) >> 1)) << k.name;
    EXPECT_EQ(w.v[4], (((-2000 * 28672) >> 16) + 1) >> 1) << k.name;
    EXPECT_EQ(w.v[5], 0) << k.name;
    // err is taken as a 16-bit value: -28665 and a tiny step.
    Lanes y{}, v{};
    y.v[0] = 1;
    k.train(y.v, v.v, 8, -28665);
    EXPECT_EQ(v.v[0], (((2 * -28665) >> 16) + 1) >> 1) << k.name;
  }
}

// Random and extreme vectors give the same results in every kernel.
TEST(MixerKernels, VectorKernelsEqualTheScalarDefinition) {
  std::mt19937 rng(12345);
  const short extremes[] = {-32768, -32767, -16385, -16384, -1, 0, 1, 16383, 16384, 32766, 32767};
  for (int round = 0; round < 400; round++) {
    const int n = 8 * (1 + int(rng() % 104));
    Lanes x, w;
    for (int i = 0; i < n; i++) {
      if (round % 4 == 0) {
        x.v[i] = extremes[rng() % 11];
        w.v[i] = extremes[rng() % 11];
      } else if (round % 4 == 1) {
        x.v[i] = w.v[i] = -32768;
      } else {
        x.v[i] = short(rng());
        w.v[i] = short(rng());
      }
    }
    const int want = dot_product_scalar(x.v, w.v, n);
    const int errs[] = {28672, -28665, 1, -1, 7, int(rng() % 57337) - 28665, 40000};
    for (const Kernels& k : all_kernels()) {
      ASSERT_EQ(k.dot(x.v, w.v, n), want) << k.name << " " << round;
      for (int err : errs) {
        Lanes a = w, b = w;
        train_weights_scalar(x.v, a.v, n, err);
        k.train(x.v, b.v, n, err);
        for (int i = 0; i < n; i++) ASSERT_EQ(a.v[i], b.v[i]) << k.name << " " << round << " " << i;
      }
    }
  }
}

// The several-row kernels against one scalar call per row, for every row
// count a mixer can select, with a row given twice among them.
TEST(MixerKernels, RowKernelsEqualOneCallPerRow) {
  std::mt19937 rng(777);
  static Lanes x, rows[8], want[8];
  for (int round = 0; round < 60; round++) {
    const int n = 8 * (1 + int(rng() % 104));
    const int count = 1 + round % 8;
    for (int i = 0; i < n; i++) x.v[i] = round % 3 == 0 ? short(-32768) : short(rng());
    for (int r = 0; r < 8; r++)
      for (int i = 0; i < n; i++) rows[r].v[i] = want[r].v[i] = short(rng());
    short* w[8];
    const short* cw[8];
    int errs[8];
    for (int r = 0; r < count; r++) {
      // Row 1 stands in twice when there are three rows or more.
      const int row = r == 2 ? 1 : r;
      w[r] = rows[row].v;
      cw[r] = w[r];
      errs[r] = int(rng() % 57337) - 28665;
    }
    int dots[8];
    dot_product_rows(x.v, cw, count, n, dots);
    for (int r = 0; r < count; r++) ASSERT_EQ(dots[r], dot_product_scalar(x.v, cw[r], n)) << round << " " << r;
    train_weights_rows(x.v, w, errs, count, n);
    for (int r = 0; r < count; r++) train_weights_scalar(x.v, want[r == 2 ? 1 : r].v, n, errs[r]);
    for (int r = 0; r < 8; r++)
      for (int i = 0; i < n; i++) ASSERT_EQ(rows[r].v[i], want[r].v[i]) << round << " " << r << " " << i;
  }
}

// The two first-layer mixers of the program and their second layers.
TEST(NeuralMixer, ShapesOfTheInstances) {
  const struct {
    int n, m, s, w, capacity;
  } cases[] = {{825, 3095, 7, 128, 832}, {32, 770, 3, 0, 32}};
  for (const auto& c : cases) {
    const int64_t before = resource_monitor.in_use;
    {
      NeuralMixer mx(c.n, c.m, c.s, c.w);
      EXPECT_EQ(mx.capacity(), c.capacity);
      EXPECT_EQ(mx.weight_sets(), c.m);
      EXPECT_EQ(mx.max_selected(), c.s);
      EXPECT_EQ(mx.weight(c.m - 1, c.capacity - 1), c.w);
      EXPECT_EQ(mx.output(c.s - 1), 2048);
      NeuralMixer* second = mx.second();
      ASSERT_NE(second, nullptr);
      EXPECT_EQ(second->capacity(), 8);
      EXPECT_EQ(second->weight_sets(), 1);
      EXPECT_EQ(second->max_selected(), 1);
      EXPECT_EQ(second->second(), nullptr);
      EXPECT_EQ(second->weight(0, 7), 32767);
      // Counted: inputs, weights, selections and outputs of both layers
      // (16 bytes of alignment slack for each 16-bit array).
      const int64_t first = 2 * c.capacity + 16 + 2 * int64_t(c.capacity) * c.m + 16 + 8 * c.s;
      const int64_t layer2 = (2 * 8 + 16) * 2 + 4 + 4;
      EXPECT_EQ(resource_monitor.in_use - before, first + layer2);
    }
    EXPECT_EQ(resource_monitor.in_use, before);
  }
}

TEST(NeuralMixer, InputsAreTruncatedTo16Bits) {
  NeuralMixer m(8, 1, 1, 0);
  m.add_input(40000);
  m.add_input(-40000);
  EXPECT_EQ(m.input(0), -25536);
  EXPECT_EQ(m.input(1), 25536);
}

// The second layer gets one logit per selected row, padded with zeros to a
// multiple of 8.
TEST(NeuralMixer, SecondLayerPadding) {
  for (int rows : {7, 5, 4, 3}) {
    NeuralMixer m(16, 8, 7, 128);
    for (int i = 0; i < 9; i++) m.add_input(100 * i);
    for (int r = 0; r < rows; r++) m.select_weight_set(0, 1);
    m.mix();
    EXPECT_EQ(m.inputs_added(), 16);
    for (int i = 9; i < 16; i++) EXPECT_EQ(m.input(i), 0);
    NeuralMixer* s = m.second();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->inputs_added(), 8) << rows;
    for (int i = rows; i < 8; i++) EXPECT_EQ(s->input(i), 0) << rows;
    for (int i = 0; i < rows; i++) EXPECT_EQ(s->input(i), prob_to_logit(m.output(i)));
  }
}

// One exact first- and second-layer result and its training.
TEST(NeuralMixer, MixAndTrainExactValues) {
  NeuralMixer m(8, 3, 2, 128);
  m.add_input(1000);
  m.add_input(-200);
  m.select_weight_set(1, 2);  // row 1
  m.select_weight_set(0, 1);  // row 2
  const int dot = (1000 * 128 + -200 * 128) >> 8;  // 400
  const int out = logistic_to_prob(dot >> 5);
  const int p = m.mix();
  EXPECT_EQ(m.output(0), out);
  EXPECT_EQ(m.output(1), out);
  const int l = prob_to_logit(out);
  EXPECT_EQ(p, logistic_to_prob(((l * 32767) * 2 >> 8) >> 8));
  last_bit = 0;
  m.train();
  const int err = -out * 7;
  const int step = (((2000 * err) >> 16) + 1) >> 1;
  EXPECT_EQ(m.weight(1, 0), 128 + step);
  EXPECT_EQ(m.weight(2, 0), 128 + step);
  EXPECT_EQ(m.weight(0, 0), 128);  // not selected
  EXPECT_EQ(m.inputs_added(), 0);
  EXPECT_EQ(m.rows_selected(), 0);
  // The second layer learns only at the start of the next first-layer mix.
  EXPECT_EQ(m.second()->weight(0, 0), 32767);
  m.select_weight_set(0, 1);
  m.mix();
  const int step2 = (((2 * l * (-p * 7)) >> 16) + 1) >> 1;
  EXPECT_LT(step2, 0);
  EXPECT_EQ(m.second()->weight(0, 0), 32767 + step2);
  EXPECT_EQ(m.second()->weight(0, 2), 32767);  // a padding lane
}

// No row selected: the mix is 4095 and the next train changes no weight of
// either layer.
TEST(NeuralMixer, EmptyMixGives4095AndTrainsNothing) {
  NeuralMixer m(825, 3095, 7, 128);
  m.add_input(256);
  EXPECT_EQ(m.mix(), 4095);
  for (int bit : {0, 1}) {
    last_bit = bit;
    m.train();
    m.add_input(256);
    EXPECT_EQ(m.mix(), 4095);
  }
  for (int r : {0, 1, 3094})
    for (int i : {0, 1, 831}) EXPECT_EQ(m.weight(r, i), 128);
  for (int i = 0; i < 8; i++) EXPECT_EQ(m.second()->weight(0, i), 32767);
  // A row over no inputs at all is 4095 as well.
  NeuralMixer single(8, 1, 1, 5);
  EXPECT_EQ(single.mix(), 4095);
}

}  // namespace
