// Neural mixer: 16-bit logit inputs, rows of 16-bit weights chosen by small
// contexts, an optional one-row second layer over the first layer's outputs.
// Every rounding and saturation rule here is part of the archive format.
#pragma once
#include <cstdint>

#include "core/coding_state.h"
#include "core/prefetch.h"
#include "core/tracked_array.h"

// Sum over lane pairs of ((x[2k]*w[2k] + x[2k+1]*w[2k+1]) >> 8), each pair sum
// a wrapping 32-bit value shifted before summing; the total wraps too.
// Any n >= 1, rounded up to whole blocks of 8 lanes; both arrays 16-byte aligned.
int dot_product(const short* x, const short* w, int n);
// w[i] = sat16(w[i] + ((((sat16(2 x[i]) * err) >> 16) + 1) >> 1)).
void train_weights(const short* x, short* w, int n, int err);
// The same for several rows over the same inputs (at most 8 rows): out[r] is
// dot_product(x, w[r], n); rows are trained in order, each with err[r], as by
// one train_weights call per row (a row given twice gets both steps).
void dot_product_rows(const short* x, const short* const* w, int rows, int n, int* out);
void train_weights_rows(const short* x, short* const* w, const int* err, int rows, int n);
// The scalar definitions; the vector kernels must equal them bit for bit.
int dot_product_scalar(const short* x, const short* w, int n);
void train_weights_scalar(const short* x, short* w, int n, int err);

// SSE2 is the x86-64 baseline; ZORVEL_SCALAR forces the definitions.
#if defined(__SSE2__) && !defined(ZORVEL_SCALAR)
#define ZORVEL_SSE2 1
#include <emmintrin.h>
int dot_product_sse2(const short* x, const short* w, int n);
void train_weights_sse2(const short* x, short* w, int n, int err);
// Sixteen lanes a step where the processor has AVX2 (checked once at start);
// the same lane operations, so the same results.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZORVEL_AVX2 1
#include <immintrin.h>
bool cpu_has_avx2();
int dot_product_avx2(const short* x, const short* w, int n);
void train_weights_avx2(const short* x, short* w, int n, int err);
#endif
#endif
// Test hook: run the scalar kernels in a vector build, so that one test
// binary can show both code a file to the same bytes.
extern bool mixer_force_scalar;

// A mixer's constructor arguments as one value, so that each mixer's shape
// is written in one place.
struct MixerShape {
  int inputs;  // at most, per bit
  int weight_sets;
  int selected;  // weight sets selected per bit
  int initial_weight;
};

class NeuralMixer {
 public:
  // n inputs at most, m weight sets, s selected per bit, initial weight w.
  NeuralMixer(int n, int m, int s, int w);
  explicit NeuralMixer(const MixerShape& shape)
      : NeuralMixer(shape.inputs, shape.weight_sets, shape.selected, shape.initial_weight) {}
  ~NeuralMixer();
  NeuralMixer(const NeuralMixer&) = delete;
  NeuralMixer& operator=(const NeuralMixer&) = delete;

  // Truncated to 16 bits, no clamping; callers never pass more than n inputs.
  void add_input(int x) { inputs[input_count++] = short(x); }
  // For callers that add many inputs in a loop: write them from
  // input_tail() on, then count them with commit_inputs (the same as that
  // many add_input calls).
  short* input_tail() { return &inputs[input_count]; }
  void commit_inputs(int n) { input_count += n; }
  void select_weight_set(int cx, int range) { select_weight_sets<1>({cx}, {range}); }
  // select_weight_set(cx[i], range[i]) for i = 0 .. N - 1, in order. The
  // fields are held in locals: stores to the row arrays could otherwise
  // alias them and force reloads at every selection. The first eight rows'
  // addresses are kept too (only a bit of seven rows reads them).
  template <int N>
  void select_weight_sets(const int (&cx)[N], const int (&range)[N]) {
    int base = row_base, count = sel_count;
    short* const w0 = weights.ptr();
    int* const rows = selected_rows.ptr();
    const int stride = input_capacity, lanes = input_count;
#pragma GCC unroll 8
    for (int i = 0; i < N; i++) {
      const int row = base + cx[i];
      base += range[i];
      short* const w = w0 + row * stride;
      row_ptrs[count & 7] = w;
      rows[count++] = row;
      prefetch_row(w, lanes);
    }
    row_base = base;
    sel_count = count;
  }
  int mix();
  void train();

  int capacity() const { return input_capacity; }
  int weight_sets() const { return set_count; }
  int max_selected() const { return select_count; }
  int inputs_added() const { return input_count; }
  int rows_selected() const { return sel_count; }
  int selected_row(int i) const { return selected_rows[i]; }
  int input(int i) const { return inputs[i]; }
  int weight(int row, int i) const { return weights[row * input_capacity + i]; }
  int output(int i) const { return outputs[i]; }
  NeuralMixer* second() const { return second_layer; }

 private:
  // The inputs are in place when a row is selected: start loading the row's
  // first lines so that the rows of one bit arrive together (short rows are
  // whole then).
  static void prefetch_row(const short* w, int lanes) {
    prefetch_line(w);
    if (lanes > 32) prefetch_line(w + 32);
    if (lanes > 64) prefetch_line(w + 64);
    if (lanes > 96) prefetch_line(w + 96);
  }
  int mix_eight(const int* logits, int count);
#ifdef ZORVEL_SSE2
  int mix_eight(__m128i x, int count);
#endif
  void start_eight(int count);
  // mix and train of a bit with seven rows of 64 lanes (the main mixer at
  // levels 1 to 3), on the vector kernels.
  int mix_seven64();
  void train_seven64();

  int input_capacity;
  int set_count;
  int select_count;
  TrackedArray<short, 16> inputs;
  TrackedArray<short, 16> weights;
  TrackedArray<int> selected_rows;
  int sel_count = 0;
  int row_base = 0;
  int input_count = 0;
  TrackedArray<int> outputs;
  NeuralMixer* second_layer = nullptr;
  // The rows selected this bit, while there are at most eight.
  short* row_ptrs[8] = {};
  // Set by mix_seven64 for the train that follows, with its outputs (and a
  // lane beyond them).
  bool seven_mixed = false;
  alignas(32) int seven_outputs[8] = {};
};
