#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/mixer.h"
#include "core/tables.h"
#include "models/jpeg_model.h"
#include "step/model_step.h"
#include "tests/mixer_kernels.h"

namespace {

// 16-byte aligned lanes for the kernels.
struct Lanes {
  alignas(16) short v[832];
};

using Kernels = MixerKernel;
inline std::vector<Kernels> all_kernels() { return mixer_kernels(); }

int clamp16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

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

// The several-row kernels against one scalar call per row over n lanes and
// count rows, row 1 standing in twice when there are three rows or more.
// Inputs are random, all -32768 (wrapping pair sums) or, with extreme,
// drawn from the saturating edges.
void check_row_kernels(std::mt19937& rng, int n, int count, int kind, const char* what) {
  static Lanes x, rows[8], want[8];
  const short extremes[] = {-32768, -32767, -16385, -16384, -1, 0, 1, 16383, 16384, 32766, 32767};
  for (int i = 0; i < n; i++) x.v[i] = kind == 0 ? short(-32768) : kind == 1 ? extremes[rng() % 11] : short(rng());
  for (int r = 0; r < 8; r++)
    for (int i = 0; i < n; i++) rows[r].v[i] = want[r].v[i] = kind == 1 ? extremes[rng() % 11] : short(rng());
  short* w[8];
  const short* cw[8];
  int errs[8];
  for (int r = 0; r < count; r++) {
    const int row = r == 2 ? 1 : r;
    w[r] = rows[row].v;
    cw[r] = w[r];
    errs[r] = int(rng() % 57337) - 28665;
  }
  int dots[8];
  dot_product_rows(x.v, cw, count, n, dots);
  for (int r = 0; r < count; r++) ASSERT_EQ(dots[r], dot_product_scalar(x.v, cw[r], n)) << what << " " << r;
  train_weights_rows(x.v, w, errs, count, n);
  for (int r = 0; r < count; r++) train_weights_scalar(x.v, want[r == 2 ? 1 : r].v, n, errs[r]);
  for (int r = 0; r < 8; r++)
    for (int i = 0; i < n; i++) ASSERT_EQ(rows[r].v[i], want[r].v[i]) << what << " " << r << " " << i;
}

// For every row count a mixer can select, over random lengths.
TEST(MixerKernels, RowKernelsEqualOneCallPerRow) {
  std::mt19937 rng(777);
  for (int round = 0; round < 60; round++) {
    const int n = 8 * (1 + int(rng() % 104));
    check_row_kernels(rng, n, 1 + round % 8, round % 3 == 0 ? 0 : 2, ("round " + std::to_string(round)).c_str());
  }
}

// Rows of at most 64 lanes (the model step's at levels 1 to 3) have kernels
// of their own for each length: every length and row count.
TEST(MixerKernels, ShortRowKernelsEqualOneCallPerRow) {
  std::mt19937 rng(4242);
  for (int n = 8; n <= 72; n += 8)
    for (int count = 1; count <= 8; count++)
      for (int kind = 0; kind < 3; kind++)
        check_row_kernels(
            rng, n, count, kind,
            ("n " + std::to_string(n) + " rows " + std::to_string(count) + " kind " + std::to_string(kind)).c_str());
}

// The two first-layer mixers of the program and their second layers. Their
// shapes are part of the archive format, so the named ones are pinned here.
TEST(NeuralMixer, ShapesOfTheInstances) {
  const struct {
    MixerShape shape;
    int n, m, s, w, capacity;
  } cases[] = {{kMainMixerShape, 825, 3095, 7, 128, 832}, {kJpegInnerMixerShape, 32, 770, 3, 0, 32}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.shape.inputs, c.n);
    EXPECT_EQ(c.shape.weight_sets, c.m);
    EXPECT_EQ(c.shape.selected, c.s);
    EXPECT_EQ(c.shape.initial_weight, c.w);
    const int64_t before = resource_monitor.in_use;
    {
      NeuralMixer mx(c.shape);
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
  m.select_weight_set(1, 2);                       // row 1
  m.select_weight_set(0, 1);                       // row 2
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
  NeuralMixer m(kMainMixerShape);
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

// The kernels take any n >= 1 and work on N = (n + 7) & ~7 lanes: a count
// that is not a multiple of 8 covers the rest of its last block of eight.
// The plain kernels below are written from that definition, lane by lane.
int dot_by_lanes(const short* x, const short* w, int n) {
  const int lanes = (n + 7) & ~7;
  U32 total = 0;
  for (int k = 0; k < lanes / 2; k++) {
    const U32 pair = U32(int32_t(x[2 * k]) * int32_t(w[2 * k])) + U32(int32_t(x[2 * k + 1]) * int32_t(w[2 * k + 1]));
    total += U32(int32_t(pair) >> 8);
  }
  return int32_t(total);
}

void train_by_lanes(const short* x, short* w, int n, int err) {
  const int lanes = (n + 7) & ~7;
  const int e = short(err);
  for (int i = 0; i < lanes; i++) {
    const int a = clamp16(2 * x[i]);
    const int h = (a * e) >> 16;
    w[i] = short(clamp16(w[i] + ((h + 1) >> 1)));
  }
}

struct alignas(16) Row {
  short v[848];
};

// Counts 1..80 cover every remainder with one to ten blocks (and so every
// split of the wide kernels into 32-, 16- and 8-lane steps); 825 is the
// main mixer's input count.
std::vector<int> counts() {
  std::vector<int> n;
  for (int i = 1; i <= 80; i++) n.push_back(i);
  for (int i : {123, 825, 831, 832}) n.push_back(i);
  return n;
}

// Random values, and extreme ones that make pair sums wrap and weights
// saturate, in every lane up to the end of the last block.
void fill(Row& r, std::mt19937& g, bool extreme) {
  for (short& v : r.v) {
    if (extreme) {
      static const short kEdge[] = {-32768, -32767, -1, 0, 1, 16383, 16384, 32767};
      v = kEdge[g() % 8];
    } else {
      v = short(g());
    }
  }
}

TEST(MixerKernels, AnyCountCoversItsLastBlockOfEight) {
  std::mt19937 g(12345);
  for (const Kernels& k : all_kernels()) {
    for (int n : counts()) {
      for (int round = 0; round < 6; round++) {
        Row x, w;
        fill(x, g, round % 2 == 1);
        fill(w, g, round % 3 == 2);
        EXPECT_EQ(k.dot(x.v, w.v, n), dot_by_lanes(x.v, w.v, n)) << k.name << " n=" << n;

        static const int kErr[] = {28672, -28665, 1, -1, 7, 32767};
        const int err = kErr[round];
        Row got = w, want = w;
        k.train(x.v, got.v, n, err);
        train_by_lanes(x.v, want.v, n, err);
        for (int i = 0; i < 848; i++) {
          ASSERT_EQ(got.v[i], want.v[i]) << k.name << " n=" << n << " lane " << i;
        }
      }
    }
  }
}

// The same for the kernels that take several rows over the same inputs,
// with a row given twice (it gets both steps, in order).
TEST(MixerKernels, RowKernelsCoverTheLastBlockToo) {
  std::mt19937 g(777);
  for (bool scalar : {false, true}) {
    mixer_force_scalar = scalar;
    for (int n : counts()) {
      for (int rows = 1; rows <= 7; rows++) {
        Row x;
        fill(x, g, n % 2 == 0);
        std::vector<Row> got(rows), want(rows);
        for (int r = 0; r < rows; r++) {
          fill(got[r], g, r == 1);
          want[r] = got[r];
        }
        const short* in[8];
        for (int r = 0; r < rows; r++) in[r] = got[r].v;
        int dots[8];
        dot_product_rows(x.v, in, rows, n, dots);
        for (int r = 0; r < rows; r++) EXPECT_EQ(dots[r], dot_by_lanes(x.v, got[r].v, n)) << "n=" << n << " row " << r;

        short* out[8];
        int errs[8];
        for (int r = 0; r < rows; r++) {
          out[r] = got[r].v;
          errs[r] = (r % 2 ? -1 : 1) * (1000 + 3000 * r);
        }
        if (rows >= 3) out[2] = out[0];  // the first row once more
        train_weights_rows(x.v, out, errs, rows, n);
        for (int r = 0; r < rows; r++) train_by_lanes(x.v, (rows >= 3 && r == 2) ? want[0].v : want[r].v, n, errs[r]);
        for (int r = 0; r < rows; r++)
          for (int i = 0; i < 848; i++)
            ASSERT_EQ(got[r].v[i], want[r].v[i]) << "scalar=" << scalar << " n=" << n << " row " << r << " lane " << i;
      }
    }
  }
  mixer_force_scalar = false;
}

// A plain implementation of the two-layer mixer, with the kernels written
// from their definitions, run beside the real one over random bits: every
// mix result and, at the end, every weight of both layers must agree.
struct PlainMixer {
  int capacity, select;
  std::vector<short> in, w;
  std::vector<int> sel, out;
  int row_base = 0, count = 0;
  std::unique_ptr<PlainMixer> second;

  PlainMixer(int n, int m, int s, int init)
      : capacity((n + 7) & ~7),
        select(s),
        in(size_t(capacity)),
        w(size_t(capacity) * m, short(init)),
        out(size_t(s), 2048) {
    if (s > 1) second = std::make_unique<PlainMixer>(s, 1, 1, 32767);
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

// With kInputs of 64 or more, half the bits are the main mixer's usual bit
// at levels 1 to 3 (inputs that pad to 64, seven rows), which has a path of
// its own; its outputs must reach both ends of the curve.
void run(bool scalar, int kInputs) {
  mixer_force_scalar = scalar;
  const int kSets = 24, kSelect = 7;
  NeuralMixer real(kInputs, kSets, kSelect, 128);
  PlainMixer ref(kInputs, kSets, kSelect, 128);
  std::mt19937 g(scalar ? 5 : 6);
  int full_zero = 0, full_one = 0, full_other = 0;
  last_bit = 0;
  for (int bit = 0; bit < 4000; bit++) {
    real.train();
    ref.train();
    const bool full = kInputs >= 64 && g() % 2 == 0;
    // Input counts from 0 to all (so padding meets stale lanes of the
    // previous bit), large and saturating values among them.
    const int n = full ? 57 + int(g() % 8) : int(g() % unsigned(kInputs + 1));
    for (int i = 0; i < n; i++) {
      const int x = g() % 8 == 0 ? int(g() % 80001) - 40000 : int(g() % 4001) - 2000;
      real.add_input(x);
      ref.add(x);
    }
    // 0 to 7 rows, sometimes the same row twice.
    const int rows = full ? kSelect : int(g() % (kSelect + 1));
    for (int r = 0; r < rows; r++) {
      const int cx = g() % 4 == 0 ? 0 : int(g() % 3);
      real.select_weight_set(cx, 3);
      ref.choose(cx, 3);
    }
    ASSERT_EQ(real.mix(), ref.mix()) << "bit " << bit << " inputs " << n << " rows " << rows;
    for (int r = 0; r < rows; r++) {
      ASSERT_EQ(real.output(r), ref.out[size_t(r)]) << "bit " << bit << " row " << r;
      if (full) (real.output(r) == 0 ? full_zero : real.output(r) == 4095 ? full_one : full_other)++;
    }
    last_bit = int(g() & 1);
  }
  for (int r = 0; r < kSets; r++)
    for (int i = 0; i < real.capacity(); i++)
      ASSERT_EQ(real.weight(r, i), ref.w[size_t(r) * ref.capacity + i]) << "row " << r << " lane " << i;
  for (int i = 0; i < 8; i++)
    ASSERT_EQ(real.second()->weight(0, i), ref.second->w[size_t(i)]) << "second layer lane " << i;
  if (kInputs >= 64) {
    EXPECT_GT(full_zero, 0);
    EXPECT_GT(full_one, 0);
    EXPECT_GT(full_other, 0);
  }
  mixer_force_scalar = false;
}

TEST(NeuralMixer, VectorKernelsEqualAPlainMixer) {
  run(false, 45);
  run(false, 100);
}
TEST(NeuralMixer, ScalarKernelsEqualAPlainMixer) {
  run(true, 45);
  run(true, 100);
}

}  // namespace
