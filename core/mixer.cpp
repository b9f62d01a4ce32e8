#include "core/mixer.h"

#include <type_traits>

#include "core/tables.h"

// The kernels take any count n >= 1 and work on whole blocks of eight lanes:
// a count that is not a multiple of 8 covers the rest of its last block (the
// arrays always have room for it).
static inline int whole_blocks(int n) { return (n + 7) & ~7; }

int dot_product_scalar(const short* x, const short* w, int n) {
  n = whole_blocks(n);
  U32 sum = 0;
  for (int i = 0; i < n; i += 2) {
    // The pair sum wraps only for four lanes of -32768, giving -2^31.
    int32_t pair = int32_t(U32(int32_t(x[i]) * w[i]) + U32(int32_t(x[i + 1]) * w[i + 1]));
    sum += U32(pair >> 8);
  }
  return int32_t(sum);
}

static inline int sat16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

void train_weights_scalar(const short* x, short* w, int n, int err) {
  n = whole_blocks(n);
  int e = short(err);
  for (int i = 0; i < n; i++) {
    int a = sat16(2 * x[i]);
    int h = (a * e) >> 16;
    int d = (h + 1) >> 1;
    w[i] = short(sat16(w[i] + d));
  }
}

#ifdef ZORVEL_SSE2
// pmaddwd forms exactly the wrapping pair sums of the definition (only four
// lanes of -32768 wrap, to -2^31); each is shifted before it is summed, and
// the 32-bit lane sums wrap like the scalar total.
int dot_product_sse2(const short* x, const short* w, int n) {
  n = whole_blocks(n);
  __m128i sum0 = _mm_setzero_si128();
  __m128i sum1 = _mm_setzero_si128();
  int i = n - 8;
  for (; i >= 8; i -= 16) {
    __m128i p0 = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(x + i)),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(w + i)));
    __m128i p1 = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(x + i - 8)),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(w + i - 8)));
    sum0 = _mm_add_epi32(sum0, _mm_srai_epi32(p0, 8));
    sum1 = _mm_add_epi32(sum1, _mm_srai_epi32(p1, 8));
  }
  if (i == 0) {
    __m128i p0 = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(x)),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(w)));
    sum0 = _mm_add_epi32(sum0, _mm_srai_epi32(p0, 8));
  }
  __m128i sum = _mm_add_epi32(sum0, sum1);
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
  return _mm_cvtsi128_si32(sum);
}

// Saturating doubling, high half of the signed product, +1 and an
// arithmetic shift (h is within -16384..16384, so the add never saturates),
// then a saturating add to the weight.
void train_weights_sse2(const short* x, short* w, int n, int err) {
  n = whole_blocks(n);
  const __m128i e = _mm_set1_epi16(short(err));
  const __m128i one = _mm_set1_epi16(1);
  for (int i = n - 8; i >= 0; i -= 8) {
    __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(x + i));
    a = _mm_adds_epi16(a, a);
    __m128i d = _mm_srai_epi16(_mm_adds_epi16(_mm_mulhi_epi16(a, e), one), 1);
    __m128i* wp = reinterpret_cast<__m128i*>(w + i);
    _mm_store_si128(wp, _mm_adds_epi16(_mm_load_si128(wp), d));
  }
}

#ifdef ZORVEL_AVX2
bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// As the SSE2 kernels, sixteen lanes a step (rows are only 16-byte aligned,
// hence the unaligned loads); a row of 8k + 8 lanes ends with one 8-lane step.
__attribute__((target("avx2"))) int dot_product_avx2(const short* x, const short* w, int n) {
  n = whole_blocks(n);
  __m256i sum0 = _mm256_setzero_si256();
  __m256i sum1 = _mm256_setzero_si256();
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i p0 = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i)));
    __m256i p1 = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + 16)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i + 16)));
    sum0 = _mm256_add_epi32(sum0, _mm256_srai_epi32(p0, 8));
    sum1 = _mm256_add_epi32(sum1, _mm256_srai_epi32(p1, 8));
  }
  if (i + 16 <= n) {
    __m256i p0 = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i)));
    sum0 = _mm256_add_epi32(sum0, _mm256_srai_epi32(p0, 8));
    i += 16;
  }
  sum0 = _mm256_add_epi32(sum0, sum1);
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(sum0), _mm256_extracti128_si256(sum0, 1));
  if (i < n) {
    __m128i p0 = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(x + i)),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(w + i)));
    sum = _mm_add_epi32(sum, _mm_srai_epi32(p0, 8));
  }
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
  return _mm_cvtsi128_si32(sum);
}

__attribute__((target("avx2"))) void train_weights_avx2(const short* x, short* w, int n, int err) {
  n = whole_blocks(n);
  const __m256i e = _mm256_set1_epi16(short(err));
  const __m256i one = _mm256_set1_epi16(1);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    a = _mm256_adds_epi16(a, a);
    __m256i d = _mm256_srai_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(a, e), one), 1);
    __m256i* wp = reinterpret_cast<__m256i*>(w + i);
    _mm256_storeu_si256(wp, _mm256_adds_epi16(_mm256_loadu_si256(wp), d));
  }
  if (i < n) {
    __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(x + i));
    a = _mm_adds_epi16(a, a);
    __m128i d =
        _mm_srai_epi16(_mm_adds_epi16(_mm_mulhi_epi16(a, _mm256_castsi256_si128(e)), _mm256_castsi256_si128(one)), 1);
    __m128i* wp = reinterpret_cast<__m128i*>(w + i);
    _mm_store_si128(wp, _mm_adds_epi16(_mm_load_si128(wp), d));
  }
}

// The rows of one bit share their inputs: each block of inputs is loaded
// (and for training doubled) once for all rows. Per lane the operations are
// those of the one-row kernels, so the results are too.
template <int K>
__attribute__((target("avx2"))) static void dot_group_avx2(const short* x, const short* const* w, int n, int* out) {
  const short* row[K];
  __m256i s[K];
#pragma GCC unroll 4
  for (int r = 0; r < K; r++) {
    row[r] = w[r];
    s[r] = _mm256_setzero_si256();
  }
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
#pragma GCC unroll 4
    for (int r = 0; r < K; r++)
      s[r] = _mm256_add_epi32(
          s[r],
          _mm256_srai_epi32(_mm256_madd_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[r] + i))), 8));
  }
  __m128i t[K];
  for (int r = 0; r < K; r++) t[r] = _mm_add_epi32(_mm256_castsi256_si128(s[r]), _mm256_extracti128_si256(s[r], 1));
  if (i < n) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(x + i));
    for (int r = 0; r < K; r++)
      t[r] = _mm_add_epi32(
          t[r], _mm_srai_epi32(_mm_madd_epi16(a, _mm_load_si128(reinterpret_cast<const __m128i*>(w[r] + i))), 8));
  }
  for (int r = 0; r < K; r++) {
    __m128i v = _mm_add_epi32(t[r], _mm_srli_si128(t[r], 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    out[r] = _mm_cvtsi128_si32(v);
  }
}

// Short rows (N lanes, at most 64: the model step at levels 1 to 3 mixes 64)
// with the lane count known at compile time: every loop unrolls and the K
// rows of a group accumulate side by side. Their lane sums are folded
// together by horizontal adds, which only reorder the wrapping additions.
// Lane r of the result is row r's dot product (lanes from K on are 0).
template <int N, int K>
__attribute__((target("avx2"))) static inline __m128i dot_short_sums(const short* x, const short* const* w) {
  constexpr int B = N / 16;  // whole 16-lane blocks, then one 8-lane block when N % 16 = 8
  __m256i s[4];
#pragma GCC unroll 4
  for (int r = 0; r < 4; r++) s[r] = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int b = 0; b < B; b++) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 16 * b));
#pragma GCC unroll 4
    for (int r = 0; r < K; r++)
      s[r] = _mm256_add_epi32(
          s[r], _mm256_srai_epi32(
                    _mm256_madd_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w[r] + 16 * b))), 8));
  }
  if (N % 16 != 0) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(x + 16 * B));
#pragma GCC unroll 4
    for (int r = 0; r < K; r++)
      s[r] = _mm256_add_epi32(
          s[r], _mm256_zextsi128_si256(_mm_srai_epi32(
                    _mm_madd_epi16(a, _mm_load_si128(reinterpret_cast<const __m128i*>(w[r] + 16 * B))), 8)));
  }
  const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(s[0], s[1]), _mm256_hadd_epi32(s[2], s[3]));
  return _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

template <int N, int K>
__attribute__((target("avx2"))) static inline void dot_short_avx2(const short* x, const short* const* w, int* out) {
  const __m128i v = dot_short_sums<N, K>(x, w);
  if (K == 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  } else {
    alignas(16) int t[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), v);
    for (int r = 0; r < K; r++) out[r] = t[r];
  }
}

// Training short rows block by block, the K rows of a group in the order
// given: a row given twice gets both steps in that order, lane by lane.
template <int N, int K>
__attribute__((target("avx2"))) static inline void train_short_avx2(const short* x, short* const* w, const int* err) {
  constexpr int B = N / 16;
  __m256i e[K];
#pragma GCC unroll 4
  for (int r = 0; r < K; r++) e[r] = _mm256_set1_epi16(short(err[r]));
  const __m256i one = _mm256_set1_epi16(1);
#pragma GCC unroll 4
  for (int b = 0; b < B; b++) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 16 * b));
    a = _mm256_adds_epi16(a, a);
#pragma GCC unroll 4
    for (int r = 0; r < K; r++) {
      const __m256i d = _mm256_srai_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(a, e[r]), one), 1);
      __m256i* wp = reinterpret_cast<__m256i*>(w[r] + 16 * b);
      _mm256_storeu_si256(wp, _mm256_adds_epi16(_mm256_loadu_si256(wp), d));
    }
  }
  if (N % 16 != 0) {
    __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(x + 16 * B));
    a = _mm_adds_epi16(a, a);
#pragma GCC unroll 4
    for (int r = 0; r < K; r++) {
      const __m128i d = _mm_srai_epi16(
          _mm_adds_epi16(_mm_mulhi_epi16(a, _mm256_castsi256_si128(e[r])), _mm256_castsi256_si128(one)), 1);
      __m128i* wp = reinterpret_cast<__m128i*>(w[r] + 16 * B);
      _mm_store_si128(wp, _mm_adds_epi16(_mm_load_si128(wp), d));
    }
  }
}

template <int V>
using Count = std::integral_constant<int, V>;

// f(r, Count<K>()) for the groups of at most four rows that start at r
// (seven rows: four, then three).
template <class F>
static inline void for_row_groups(int rows, F f) {
  for (int r = 0; r < rows; r += 4) {
    switch (rows - r) {
      case 1:
        f(r, Count<1>());
        break;
      case 2:
        f(r, Count<2>());
        break;
      case 3:
        f(r, Count<3>());
        break;
      default:
        f(r, Count<4>());
        break;
    }
  }
}

// f(Count<N>()) for a short length n (8..64, whole blocks) and true; false
// for longer rows.
template <class F>
static inline bool for_short_length(int n, F f) {
  // clang-format off
  switch (n) {
    case 8: f(Count<8>()); return true;
    case 16: f(Count<16>()); return true;
    case 24: f(Count<24>()); return true;
    case 32: f(Count<32>()); return true;
    case 40: f(Count<40>()); return true;
    case 48: f(Count<48>()); return true;
    case 56: f(Count<56>()); return true;
    case 64: f(Count<64>()); return true;
    default: return false;
  }
  // clang-format on
}

// The rows four at a time (seven rows: four, then three); short rows all at once.
static void dot_rows_avx2(const short* x, const short* const* w, int rows, int n, int* out) {
  if (for_short_length(n, [&](auto len) {
        for_row_groups(
            rows, [&](int r, auto k) { dot_short_avx2<decltype(len)::value, decltype(k)::value>(x, w + r, out + r); });
      }))
    return;
  for_row_groups(rows, [&](int r, auto k) { dot_group_avx2<decltype(k)::value>(x, w + r, n, out + r); });
}

template <int K>
__attribute__((target("avx2"))) static void train_group_avx2(const short* x, short* const* w, const int* err, int n) {
  short* row[K];
  __m256i e[K];
#pragma GCC unroll 4
  for (int r = 0; r < K; r++) {
    row[r] = w[r];
    e[r] = _mm256_set1_epi16(short(err[r]));
  }
  const __m256i one = _mm256_set1_epi16(1);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    a = _mm256_adds_epi16(a, a);
#pragma GCC unroll 4
    for (int r = 0; r < K; r++) {
      __m256i d = _mm256_srai_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(a, e[r]), one), 1);
      __m256i* wp = reinterpret_cast<__m256i*>(row[r] + i);
      _mm256_storeu_si256(wp, _mm256_adds_epi16(_mm256_loadu_si256(wp), d));
    }
  }
  if (i < n)
    for (int r = 0; r < K; r++) train_weights_sse2(x + i, row[r] + i, 8, err[r]);
}

// Rows in the order given, four at a time and block by block within a
// group: a row given twice gets both steps in that order, as with one call
// per row.
static void train_rows_avx2(const short* x, short* const* w, const int* err, int rows, int n) {
  if (for_short_length(n, [&](auto len) {
        for_row_groups(rows, [&](int r, auto k) {
          train_short_avx2<decltype(len)::value, decltype(k)::value>(x, w + r, err + r);
        });
      }))
    return;
  for_row_groups(rows, [&](int r, auto k) { train_group_avx2<decltype(k)::value>(x, w + r, err + r, n); });
}

static const bool use_avx2 = cpu_has_avx2();

// logistic_to_prob of eight lanes at once. The interpolation pairs
// (P[k], P[k + 1]) for k = 0..31 fill four registers and are looked up by
// permutes; one multiply-add of lane pairs then interpolates.
struct LogisticPairs {
  alignas(32) int pair[32];
  LogisticPairs() {
    for (int k = 0; k < 32; k++) pair[k] = kLogisticPoints[k] | kLogisticPoints[k + 1] << 16;
  }
};
static const LogisticPairs kLogisticPairs;

__attribute__((target("avx2"))) static inline __m256i logistic_to_prob8(__m256i d) {
  const __m256i hi = _mm256_set1_epi32(2047), lo = _mm256_set1_epi32(-2047);
  const __m256i dc = _mm256_max_epi32(_mm256_min_epi32(d, hi), lo);
  const __m256i k = _mm256_add_epi32(_mm256_srai_epi32(dc, 7), _mm256_set1_epi32(16));  // 0..31
  const __m256i w = _mm256_and_si256(dc, _mm256_set1_epi32(127));
  const __m256i* t = reinterpret_cast<const __m256i*>(kLogisticPairs.pair);
  // Bit 3 of k picks between tables 0 and 1 (2 and 3), bit 4 between the two results.
  const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(k, 28));
  const __m256 bit4 = _mm256_castsi256_ps(_mm256_slli_epi32(k, 27));
  const __m256 p01 = _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t[0], k)),
                                      _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t[1], k)), bit3);
  const __m256 p23 = _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t[2], k)),
                                      _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t[3], k)), bit3);
  const __m256i pairs = _mm256_castps_si256(_mm256_blendv_ps(p01, p23, bit4));
  const __m256i weights = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(128), w), _mm256_slli_epi32(w, 16));
  __m256i p = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, weights), _mm256_set1_epi32(64)), 7);
  // Beyond the ends of the curve: 4095 above 2047 (p is below 4096), 0 below -2047.
  p = _mm256_or_si256(p, _mm256_and_si256(_mm256_cmpgt_epi32(d, hi), _mm256_set1_epi32(4095)));
  return _mm256_andnot_si256(_mm256_cmpgt_epi32(lo, d), p);
}

#endif
#endif

bool mixer_force_scalar = false;

int dot_product(const short* x, const short* w, int n) {
#ifdef ZORVEL_SSE2
#ifdef ZORVEL_AVX2
  if (use_avx2 && !mixer_force_scalar) return dot_product_avx2(x, w, n);
#endif
  if (!mixer_force_scalar) return dot_product_sse2(x, w, n);
#endif
  return dot_product_scalar(x, w, n);
}

void train_weights(const short* x, short* w, int n, int err) {
#ifdef ZORVEL_SSE2
#ifdef ZORVEL_AVX2
  if (use_avx2 && !mixer_force_scalar) return train_weights_avx2(x, w, n, err);
#endif
  if (!mixer_force_scalar) return train_weights_sse2(x, w, n, err);
#endif
  train_weights_scalar(x, w, n, err);
}

NeuralMixer::NeuralMixer(int n, int m, int s, int w)
    : input_capacity((n + 7) & ~7),
      set_count(m),
      select_count(s),
      inputs(input_capacity),
      weights(input_capacity * m),
      selected_rows(s),
      outputs(s) {
  for (int i = 0; i < s; i++) outputs[i] = 2048;
  for (int i = 0; i < input_capacity * m; i++) weights[i] = short(w);
  if (s > 1) second_layer = new NeuralMixer(s, 1, 1, 32767);
}

NeuralMixer::~NeuralMixer() { delete second_layer; }

void dot_product_rows(const short* x, const short* const* w, int rows, int n, int* out) {
  n = whole_blocks(n);
#ifdef ZORVEL_AVX2
  if (use_avx2 && !mixer_force_scalar) return dot_rows_avx2(x, w, rows, n, out);
#endif
  for (int r = 0; r < rows; r++) out[r] = dot_product(x, w[r], n);
}

void train_weights_rows(const short* x, short* const* w, const int* err, int rows, int n) {
  n = whole_blocks(n);
#ifdef ZORVEL_AVX2
  if (use_avx2 && !mixer_force_scalar) return train_rows_avx2(x, w, err, rows, n);
#endif
  for (int r = 0; r < rows; r++) train_weights(x, w[r], n, err[r]);
}

// The one-row mixer of eight lanes that serves as a second layer, with the
// vector kernels inlined (it runs at every bit).
static inline void train_weights8(const short* x, short* w, int err) {
#ifdef ZORVEL_SSE2
  if (!mixer_force_scalar) {
    __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(x));
    a = _mm_adds_epi16(a, a);
    const __m128i d =
        _mm_srai_epi16(_mm_adds_epi16(_mm_mulhi_epi16(a, _mm_set1_epi16(short(err))), _mm_set1_epi16(1)), 1);
    __m128i* wp = reinterpret_cast<__m128i*>(w);
    _mm_store_si128(wp, _mm_adds_epi16(_mm_load_si128(wp), d));
    return;
  }
#endif
  train_weights_scalar(x, w, 8, err);
}

// The second layer's step before its mix: train with the previous bit and
// select row 0; count inputs follow.
inline void NeuralMixer::start_eight(int count) {
  if (sel_count > 0 && input_count > 0) {
    const int err = ((last_bit << 12) - outputs[0]) * 7;
    if (err != 0) train_weights8(inputs.ptr(), weights.ptr(), err);
  }
  input_count = count > 0 ? 8 : 0;
  selected_rows[0] = 0;
  sel_count = row_base = 1;
}

#ifdef ZORVEL_SSE2
// mix_eight with the eight 16-bit inputs in a register, count > 0 (the
// vector path).
inline int NeuralMixer::mix_eight(__m128i x, int count) {
  start_eight(count);
  // Built in a register and stored whole: a vector load right after eight
  // 16-bit stores would wait for them to drain.
  _mm_store_si128(reinterpret_cast<__m128i*>(inputs.ptr()), x);
  __m128i p = _mm_srai_epi32(_mm_madd_epi16(x, _mm_load_si128(reinterpret_cast<const __m128i*>(weights.ptr()))), 8);
  p = _mm_add_epi32(p, _mm_srli_si128(p, 8));
  p = _mm_add_epi32(p, _mm_srli_si128(p, 4));
  return outputs[0] = logistic_to_prob(_mm_cvtsi128_si32(p) >> 8);
}
#endif

// train, count add_input calls with logits[0..count - 1], select_weight_set(0, 1)
// and mix of a one-row mixer of capacity 8, in one step. logits holds 8
// values, 0 from count on (the padding).
int NeuralMixer::mix_eight(const int* logits, int count) {
#ifdef ZORVEL_SSE2
  if (!mixer_force_scalar && count > 0)
    return mix_eight(_mm_setr_epi16(short(logits[0]), short(logits[1]), short(logits[2]), short(logits[3]),
                                    short(logits[4]), short(logits[5]), short(logits[6]), short(logits[7])),
                     count);
#endif
  start_eight(count);
  // A mix over no inputs pads nothing and gives 4095.
  if (count == 0) return outputs[0] = 4095;
  for (int i = 0; i < 8; i++) inputs[i] = short(logits[i]);
  return outputs[0] = logistic_to_prob(dot_product_scalar(inputs.ptr(), weights.ptr(), 8) >> 8);
}

#ifdef ZORVEL_AVX2
// The main mixer's usual bit at levels 1 to 3: seven rows of 64 lanes, with
// the short-row kernels called directly (groups of four and three, as
// dot_product_rows and train_weights_rows would) and the outputs squashed
// side by side.
__attribute__((target("avx2"))) int NeuralMixer::mix_seven64() {
  const short* const* w = row_ptrs;
  const __m128i dots0 = dot_short_sums<64, 4>(inputs.ptr(), w), dots1 = dot_short_sums<64, 3>(inputs.ptr(), w + 4);
  const __m256i p = logistic_to_prob8(_mm256_srai_epi32(_mm256_setr_m128i(dots0, dots1), 5));
  _mm256_store_si256(reinterpret_cast<__m256i*>(seven_outputs), p);
  int* const out = outputs.ptr();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(p));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4), _mm256_extracti128_si256(p, 1));
  out[6] = seven_outputs[6];
  seven_mixed = true;
  const short* const logit = logit_table.ptr();
  const int* const q = seven_outputs;
  const __m128i logits =
      _mm_setr_epi16(logit[q[0]], logit[q[1]], logit[q[2]], logit[q[3]], logit[q[4]], logit[q[5]], logit[q[6]], 0);
  const int p_mixed = second_layer->mix_eight(logits, 7);
  // Everything after this runs SSE code without the VEX prefix, which
  // stalls while the upper halves of the registers are in use: clear them
  // (the compiler does so at returns, but not before a tail call).
  _mm256_zeroupper();
  return p_mixed;
}

// Rows whose error is 0 are trained too: a step with error 0 changes no weight.
__attribute__((target("avx2"))) void NeuralMixer::train_seven64() {
  const __m256i e = _mm256_sub_epi32(_mm256_set1_epi32(last_bit << 12),
                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(seven_outputs)));
  alignas(32) int errs[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(errs), _mm256_sub_epi32(_mm256_slli_epi32(e, 3), e));  // times 7
  short* const* w = row_ptrs;
  train_short_avx2<64, 4>(inputs.ptr(), w, errs);
  train_short_avx2<64, 3>(inputs.ptr(), w + 4, errs + 4);
}
#endif

#ifdef ZORVEL_SSE2
// Row u: the first u lanes of a block of eight kept, the rest cleared.
alignas(16) static const short kKeepLanes[8][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},         {-1, 0, 0, 0, 0, 0, 0, 0},         {-1, -1, 0, 0, 0, 0, 0, 0},
    {-1, -1, -1, 0, 0, 0, 0, 0},      {-1, -1, -1, -1, 0, 0, 0, 0},      {-1, -1, -1, -1, -1, 0, 0, 0},
    {-1, -1, -1, -1, -1, -1, 0, 0},   {-1, -1, -1, -1, -1, -1, -1, 0},
};
#endif

int NeuralMixer::mix() {
  if (const int used = input_count & 7) {
    // Zero inputs up to the end of the last block of eight.
#ifdef ZORVEL_SSE2
    __m128i* const block = reinterpret_cast<__m128i*>(&inputs[input_count - used]);
    _mm_store_si128(block,
                    _mm_and_si128(_mm_load_si128(block), _mm_load_si128(reinterpret_cast<const __m128i*>(kKeepLanes[used]))));
    input_count += 8 - used;
#else
    while (input_count & 7) inputs[input_count++] = 0;
#endif
  }
  if (second_layer && second_layer->input_capacity == 8) {
#ifdef ZORVEL_AVX2
    if (sel_count == 7 && input_count == 64 && use_avx2 && !mixer_force_scalar)
      return mix_seven64();
#endif
    int dots[8];
    int logits[8] = {};
    if (input_count > 0) {
      const short* w[8];
      for (int r = 0; r < sel_count; r++) w[r] = &weights[selected_rows[r] * input_capacity];
      dot_product_rows(inputs.ptr(), w, sel_count, input_count, dots);
    }
    for (int r = 0; r < sel_count; r++) {
      outputs[r] = input_count == 0 ? 4095 : logistic_to_prob(dots[r] >> 5);
      logits[r] = prob_to_logit(outputs[r]);
    }
    return second_layer->mix_eight(logits, sel_count);
  }
  if (second_layer) {
    second_layer->train();
    for (int first = 0; first < sel_count; first += 8) {
      const int rows = sel_count - first < 8 ? sel_count - first : 8;
      int dots[8];
      if (input_count > 0) {
        const short* w[8];
        for (int r = 0; r < rows; r++) w[r] = &weights[selected_rows[first + r] * input_capacity];
        dot_product_rows(inputs.ptr(), w, rows, input_count, dots);
      }
      for (int r = 0; r < rows; r++) {
        outputs[first + r] = input_count == 0 ? 4095 : logistic_to_prob(dots[r] >> 5);
        second_layer->add_input(prob_to_logit(outputs[first + r]));
      }
    }
    second_layer->select_weight_set(0, 1);
    return second_layer->mix();
  }
  outputs[0] = input_count == 0 ? 4095 : logistic_to_prob(dot_product(inputs.ptr(), weights.ptr(), input_count) >> 8);
  return outputs[0];
}

void NeuralMixer::train() {
#ifdef ZORVEL_AVX2
  if (seven_mixed) {
    seven_mixed = false;
    train_seven64();
    sel_count = row_base = input_count = 0;
    return;
  }
#endif
  // Rows whose error is 0 are left alone; the others are trained in order.
  short* rows[8];
  int errs[8];
  int count = 0;
  for (int i = 0; i < sel_count; i++) {
    int err = ((last_bit << 12) - outputs[i]) * 7;
    if (err != 0 && input_count > 0) {
      rows[count] = &weights[selected_rows[i] * input_capacity];
      errs[count++] = err;
      if (count == 8) {
        train_weights_rows(inputs.ptr(), rows, errs, count, input_count);
        count = 0;
      }
    }
  }
  if (count > 0) train_weights_rows(inputs.ptr(), rows, errs, count, input_count);
  sel_count = row_base = input_count = 0;
}
