#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/mixer.h"
#include "tests/mixer_kernels.h"

namespace {

// The kernels take any n >= 1 and work on N = (n + 7) & ~7 lanes: a count
// that is not a multiple of 8 covers the rest of its last block of eight.
// The references below are written from that definition, lane by lane.
int reference_dot(const short* x, const short* w, int n) {
  const int lanes = (n + 7) & ~7;
  U32 total = 0;
  for (int k = 0; k < lanes / 2; k++) {
    const U32 pair = U32(int32_t(x[2 * k]) * int32_t(w[2 * k])) + U32(int32_t(x[2 * k + 1]) * int32_t(w[2 * k + 1]));
    total += U32(int32_t(pair) >> 8);
  }
  return int32_t(total);
}

int clamp16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

void reference_train(const short* x, short* w, int n, int err) {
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

using Kernel = MixerKernel;
inline std::vector<Kernel> kernels() { return mixer_kernels(); }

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

TEST(ReviewMapsKernels, AnyCountCoversItsLastBlockOfEight) {
  std::mt19937 g(12345);
  for (const Kernel& k : kernels()) {
    for (int n : counts()) {
      for (int round = 0; round < 6; round++) {
        Row x, w;
        fill(x, g, round % 2 == 1);
        fill(w, g, round % 3 == 2);
        EXPECT_EQ(k.dot(x.v, w.v, n), reference_dot(x.v, w.v, n)) << k.name << " n=" << n;

        static const int kErr[] = {28672, -28665, 1, -1, 7, 32767};
        const int err = kErr[round];
        Row got = w, want = w;
        k.train(x.v, got.v, n, err);
        reference_train(x.v, want.v, n, err);
        for (int i = 0; i < 848; i++) {
          ASSERT_EQ(got.v[i], want.v[i]) << k.name << " n=" << n << " lane " << i;
        }
      }
    }
  }
}

// The same for the kernels that take several rows over the same inputs,
// with a row given twice (it gets both steps, in order).
TEST(ReviewMapsKernels, RowKernelsCoverTheLastBlockToo) {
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
        for (int r = 0; r < rows; r++) EXPECT_EQ(dots[r], reference_dot(x.v, got[r].v, n)) << "n=" << n << " row " << r;

        short* out[8];
        int errs[8];
        for (int r = 0; r < rows; r++) {
          out[r] = got[r].v;
          errs[r] = (r % 2 ? -1 : 1) * (1000 + 3000 * r);
        }
        if (rows >= 3) out[2] = out[0];  // the first row once more
        train_weights_rows(x.v, out, errs, rows, n);
        for (int r = 0; r < rows; r++) reference_train(x.v, (rows >= 3 && r == 2) ? want[0].v : want[r].v, n, errs[r]);
        for (int r = 0; r < rows; r++)
          for (int i = 0; i < 848; i++)
            ASSERT_EQ(got[r].v[i], want[r].v[i]) << "scalar=" << scalar << " n=" << n << " row " << r << " lane " << i;
      }
    }
  }
  mixer_force_scalar = false;
}

}  // namespace
