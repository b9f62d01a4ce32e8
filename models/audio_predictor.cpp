#include "models/audio_predictor.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/ring_buffer.h"

// Never read before the first block start sets them; format 0 values keep
// every division defined regardless.
int audio_format = 0;
int audio_bits = 8;
int audio_channels = 1;
int audio_frame_bytes = 1;
int audio_own_taps = kLpcTaps;
int audio_cross_taps = 0;

double lpc_correlation[2][kLpcSize][kLpcSize];
double lpc_cholesky[kLpcSize][kLpcSize];
int lpc_sample_count[2];
int lpc_solve_count[2];
int lpc_predictions[3][2];
int recent_samples[5];
int audio_side_sample;
int audio_extrapolation;

int le16_back(int k) { return int(int16_t(U16(history.back(k) | history.back(k - 1) << 8))); }
int be16_back(int k) { return int(int16_t(U16(history.back(k) << 8 | history.back(k - 1)))); }

int sample_back(int i) {
  switch (audio_format) {
    case 0:
      return history.back(i) - 128;
    case 1:
      return history.back(2 * i) - 128;
    case 2:
      return le16_back(2 * i);
    case 3:
      return le16_back(4 * i);
    case 4:
      return (history.back(i) ^ 0x80) - 128;
    case 5:
      return (history.back(2 * i) ^ 0x80) - 128;
    case 6:
      return be16_back(2 * i);
    case 7:
      return be16_back(4 * i);
    default:
      return 0;
  }
}

int sample_back_other(int i) {
  switch (audio_format) {
    case 1:
      return history.back(2 * i - 1) - 128;
    case 3:
      return le16_back(4 * i - 2);
    case 5:
      return (history.back(2 * i - 1) ^ 0x80) - 128;
    case 7:
      return be16_back(4 * i - 2);
    default:
      return 0;  // mono formats have no other channel
  }
}

void audio_block_start(int format) {
  // Widths from bits 1 and 0 of the 32-bit pattern, so any value gives a
  // frame of 1, 2 or 4 bytes.
  const U32 f = U32(format);
  audio_bits = 8 * (1 + int((f >> 1) & 1));
  audio_channels = 1 + int(f & 1);
  audio_frame_bytes = audio_channels * audio_bits / 8;
  audio_format = format;
  audio_own_taps = audio_channels == 1 ? 48 : 36;
  audio_cross_taps = audio_channels == 1 ? 0 : 12;
  for (int ch = 0; ch < audio_channels; ch++) {
    for (int a = 0; a < kLpcSize; a++) {
      for (int b = 0; b < kLpcSize; b++) {
        lpc_correlation[ch][a][b] = 0.0;
        lpc_cholesky[a][b] = 0.0;
      }
    }
    // c_1 = 1, the rest 0: predict a repeat of the last sample.
    lpc_correlation[ch][1][0] = 1.0;
    for (int age = 0; age < 3; age++) lpc_predictions[age][ch] = 0;
    lpc_sample_count[ch] = 0;
    lpc_solve_count[ch] = 0;
  }
  for (int& s : recent_samples) s = 0;
  audio_side_sample = 0;
  audio_extrapolation = 0;
}

namespace {

// Samples of the current sample start: own[i] = sample_back(i) for
// i = 1..own + 1, other[i] = sample_back_other(i) for i = 1..cross + 1.
int own_samples[kLpcSize + 1];
int other_samples[14];

typedef double Matrix[kLpcSize][kLpcSize];

// Rebuilds row l of R from row l - 1 (as just rebuilt, or row 0, or the
// accumulated row 37 of a stereo channel): the correlations of the regressors
// with respect to the new target. Column `skip` keeps its accumulated values.
void rebuild_row(Matrix& R, const int* v, int l, int skip) {
  // Samples are at most 2^15 in magnitude, so v(l) v(m) is exact in 32-bit
  // integers, as it is in the extended product it stands for.
  const Extended k = kLpcInverseDecay;
  const int vl = v[l];
  for (int m = l; m < kLpcSize; m++) {
    if (m == skip) continue;
    R[l][m] = double((Extended(R[l - 1][m - 1]) - Extended(vl * v[m])) * k);
  }
}

// Column sums leave as D(E(acc + 0.5)), the argument of their rounding to an
// integer, so no extended value goes through memory. They are kept every
// other slot: adjacent slots would let the compiler pair their stores
// through the stack, which the loads after them then wait for.
constexpr int kHalfStride = 2;

// The chains of K rows j..j + K - 1 (K at most 6) of column i side by side:
// acc[k] = R[i][j + k] - sum over q = 1..i - 1 of L[j + k][q] L[i][q], each
// chain in ascending q exactly as alone; interleaving only lets the x87 unit
// overlap them. half[k kHalfStride] = D(E(acc[k] + 0.5)).
template <int K>
inline void column_chains(const Matrix& R, const Matrix& L, int i, int j, double* half) {
  static_assert(K >= 1 && K <= 6, "six sums, the row value and a product fill the eight x87 registers");
  const double* li = L[i];
  const double* l0 = L[j];
  const double* l1 = L[K > 1 ? j + 1 : j];
  const double* l2 = L[K > 2 ? j + 2 : j];
  const double* l3 = L[K > 3 ? j + 3 : j];
  const double* l4 = L[K > 4 ? j + 4 : j];
  const double* l5 = L[K > 5 ? j + 5 : j];
  const double* r = R[i] + j;
  Extended a0 = r[0], a1 = K > 1 ? r[1] : 0, a2 = K > 2 ? r[2] : 0, a3 = K > 3 ? r[3] : 0;
  Extended a4 = K > 4 ? r[4] : 0, a5 = K > 5 ? r[5] : 0;
  for (int q = 1; q < i; q++) {
    const Extended x = li[q];
    a0 -= Extended(l0[q]) * x;
    if (K > 1) a1 -= Extended(l1[q]) * x;
    if (K > 2) a2 -= Extended(l2[q]) * x;
    if (K > 3) a3 -= Extended(l3[q]) * x;
    if (K > 4) a4 -= Extended(l4[q]) * x;
    if (K > 5) a5 -= Extended(l5[q]) * x;
  }
  const Extended h = 0.5;
  half[0] = double(a0 + h);
  if (K > 1) half[kHalfStride] = double(a1 + h);
  if (K > 2) half[2 * kHalfStride] = double(a2 + h);
  if (K > 3) half[3 * kHalfStride] = double(a3 + h);
  if (K > 4) half[4 * kHalfStride] = double(a4 + h);
  if (K > 5) half[5 * kHalfStride] = double(a5 + h);
}

inline void column_group(const Matrix& R, const Matrix& L, int i, int j, int k, double* half) {
  switch (k) {
    case 6:
      column_chains<6>(R, L, i, j, half);
      break;
    case 5:
      column_chains<5>(R, L, i, j, half);
      break;
    case 4:
      column_chains<4>(R, L, i, j, half);
      break;
    case 3:
      column_chains<3>(R, L, i, j, half);
      break;
    case 2:
      column_chains<2>(R, L, i, j, half);
      break;
    default:
      column_chains<1>(R, L, i, j, half);
      break;
  }
}

// Where SSE4.1 is there, floor is one instruction: the factorisation is
// compiled for it too and chosen at load time. floor is exact either way, so
// both give the same bits.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZORVEL_FLOOR_CLONES __attribute__((target_clones("sse4.1", "default")))
#else
#define ZORVEL_FLOOR_CLONES
#endif

// Rebuild and Cholesky factorisation with integer-rounded pivots. Row i of R
// is rebuilt just before column i needs it: no column reads a later row, and
// a later solve reads only rows it rebuilt itself, so the rows after a
// stopping column are never needed. Returns true when all 48 columns were
// completed.
ZORVEL_FLOOR_CLONES bool rebuild_and_factorise(Matrix& R, Matrix& L, const int* v, int skip) {
  // Column i's sums (pivot's at i, those of the rows below after it) as
  // D(E(acc + 0.5)).
  double half[kLpcSize * kHalfStride];
  for (int i = 1; i < kLpcSize; i++) {
    if (i != skip) rebuild_row(R, v, i, skip);
    // The rows i..48 in groups of six. The first group, which holds the
    // pivot, takes the rest of the division (three to six rows, or four and
    // a second group of three or four), so that no short group leaves the
    // unit waiting on one chain. The pivot's reciprocal and square root are
    // started before the other groups, which they then overlap; none of
    // the sums needs the pivot.
    const int rows = kLpcSize - i;
    const int rest = rows % 6;
    int first = rows <= 6 || rest == 0 ? std::min(rows, 6) : rest >= 3 ? rest : rest + 6;
    int second = 0;
    if (first > 6) {
      second = first - 4;
      first = 4;
    }
    column_group(R, L, i, i, first, half + i * kHalfStride);
    const double x = lpc_floor(half[i * kHalfStride]);
    const Extended r = Extended(1) / Extended(x);
    // A negative pivot (or NaN) stops; a zero pivot gives +inf and goes on.
    // Nothing is stored before the pivot is known to be usable.
    if (!(r > 0)) return false;
    const double di = double(std::sqrt(Extended(double(r))));
    if (second) column_group(R, L, i, i + first, second, half + (i + first) * kHalfStride);
    for (int j = i + first + second; j < kLpcSize; j += 6) column_chains<6>(R, L, i, j, half + j * kHalfStride);
    L[i][i] = di;
    const Extended d = di;
    // L[j][i] = D(E(y x L[i][i])) with y the rounded sum of row j.
    for (int j = i + 1; j < kLpcSize; j++) L[j][i] = double(Extended(lpc_floor(half[j * kHalfStride])) * d);
  }
  return true;
}

// D(E(a - E(b x c))).
inline double minus_product(double a, double b, double c) { return double(Extended(a) - Extended(b) * Extended(c)); }

// Bit 11 is set when x is not a normal binary64 (zero, subnormal, infinite
// or NaN): for an exponent field e of 0, e - 1 has it, for 0x7FF, e + 1.
inline uint64_t exponent_edges(double x) {
  const uint64_t e = std::bit_cast<uint64_t>(x) >> 52 & 0x7FF;
  return (e + 1) | (e - 1);
}

#if defined(__i386__) || defined(__x86_64__)
// Backward substitution with the rounding to binary64 done in the x87 unit:
// each step's E(a - E(b x c)) at 64-bit precision, then a multiplication by
// 1 at 53-bit precision (precision control, bits 8-9 of the control word,
// 10), which rounds the significand exactly as a store to binary64 does but
// keeps the extended exponent range, and spares the chain the trip through
// memory that each step would otherwise wait for. The two roundings agree
// wherever the value is a normal binary64, so every step's value is stored
// and checked. Reads the forward results from column 0 of R and writes the
// coefficients to c[1..48]; returns false when some value is not a normal
// binary64, and then c is to be thrown away.
bool backward_in_x87(const Matrix& R, const Matrix& L, double* c) {
  uint16_t cw64;
  __asm__ volatile("fnstcw %0" : "=m"(cw64));
  const uint16_t cw53 = uint16_t((cw64 & ~0x0300) | 0x0200);
  const double one = 1.0;
  double seen[kLpcTaps * (kLpcTaps - 1) / 2];
  double* out = seen;
  for (int l = kLpcTaps; l >= 1; l--) {
    // a = R[l][0]; for q = l + 1..48: a = D(E(a - E(L[q][l] c_q)));
    // c_l = D(E(a L[l][l])). The block pushes two values at most.
    const double* lq = l < kLpcTaps ? &L[l + 1][l] : nullptr;  // row 48 has no steps
    const double* cq = c + l + 1;
    long count = kLpcTaps - l;
    __asm__ volatile(
        "fldl (%[y])\n\t"
        "test %[n], %[n]\n\t"
        "jz 2f\n"
        "1:\n\t"
        "fldl (%[lq])\n\t"
        "fmull (%[cq])\n\t"
        "fsubrp %%st, %%st(1)\n\t"
        "fldcw %[cw53]\n\t"
        "fmull %[one]\n\t"
        "fstl (%[out])\n\t"
        "fldcw %[cw64]\n\t"
        "add %[stride], %[lq]\n\t"
        "add $8, %[cq]\n\t"
        "add $8, %[out]\n\t"
        "dec %[n]\n\t"
        "jnz 1b\n"
        "2:\n\t"
        "fmull (%[d])\n\t"
        "fldcw %[cw53]\n\t"
        "fmull %[one]\n\t"
        "fstpl (%[cl])\n\t"
        "fldcw %[cw64]\n\t"
        : [lq] "+r"(lq), [cq] "+r"(cq), [out] "+r"(out), [n] "+r"(count)
        : [y] "r"(&R[l][0]), [d] "r"(&L[l][l]), [cl] "r"(c + l), [cw53] "m"(cw53), [cw64] "m"(cw64), [one] "m"(one),
          [stride] "i"(sizeof(L[0]))
        : "memory", "cc", "st", "st(1)");
  }
  // Or-ed without branches, so that the compiler can run the check wide.
  uint64_t odd = 0;
  for (const double x : seen) odd |= exponent_edges(x);
  for (int l = 1; l <= kLpcTaps; l++) odd |= exponent_edges(c[l]);
  return (odd & 0x800) == 0;
}
#endif

// Rows l..l + K - 1 of the forward substitution side by side: each row's
// chain runs in ascending q as alone; its terms on the rows of its own group
// follow once those are done. Every step is rounded to binary64, so the
// chains go through memory anyway and the group is as wide as the unit
// keeps busy.
template <int K>
inline void forward_group(Matrix& R, const Matrix& L, int l) {
  double a[K];
  for (int k = 0; k < K; k++) a[k] = R[0][l + k];
  for (int q = 1; q < l; q++) {
    const double c = R[q][0];
#pragma GCC unroll 16
    for (int k = 0; k < K; k++) a[k] = minus_product(a[k], L[l + k][q], c);
  }
  for (int k = 0; k < K; k++) {
    const double c = R[l + k][0] = double(Extended(a[k]) * Extended(L[l + k][l + k]));
    for (int m = k + 1; m < K; m++) a[m] = minus_product(a[m], L[l + m][l + k], c);
  }
}

// Forward then backward substitution: column 0 of rows 1..48 becomes the
// coefficients, each step rounded to binary64.
void substitute(Matrix& R, const Matrix& L) {
  constexpr int kGroup = 12;
  static_assert(kLpcTaps % kGroup == 0, "whole groups of rows");
  for (int l = 1; l < kLpcSize; l += kGroup) forward_group<kGroup>(R, L, l);
#if defined(__i386__) || defined(__x86_64__)
  // Nearly always the fast backward pass; where a value leaves the normal
  // binary64 range (silence, a degenerate matrix) the plain one below.
  double c[kLpcSize];
  if (backward_in_x87(R, L, c)) {
    for (int l = 1; l <= kLpcTaps; l++) R[l][0] = c[l];
    return;
  }
#endif
  // Backward: each row starts with the coefficient just found, so the rows
  // follow one another.
  for (int l = kLpcTaps; l >= 1; l--) {
    double a = R[l][0];
    for (int q = l + 1; q < kLpcSize; q++) a = minus_product(a, L[q][l], R[q][0]);
    R[l][0] = double(Extended(a) * Extended(L[l][l]));
  }
}

}  // namespace

void audio_sample_start(int ch) {
  Matrix& R = lpc_correlation[ch];
  const int n = lpc_sample_count[ch];
  const int own = audio_own_taps;
  const int cross = audio_cross_taps;
  const bool stereo = audio_channels == 2;
  for (int i = 1; i <= own + 1; i++) own_samples[i] = sample_back(i);
  for (int i = 1; i <= cross + 1; i++) other_samples[i] = stereo ? sample_back_other(i) : 0;
  const int s = own_samples[1];
  for (int j = 0; j < 5; j++) recent_samples[j] = own_samples[j + 1];

  // Decayed products of the completed sample s with its regressors.
  const int own_end = n - 1 < own ? n - 1 : own;
  const int cross_end = n < cross ? n : cross;
  for (int l = 0; l <= own_end; l++) R[0][l] = lpc_accumulate(R[0][l], s * own_samples[l + 1]);
  for (int l = 1; l <= cross_end; l++) R[0][own + l] = lpc_accumulate(R[0][own + l], s * other_samples[l + 1]);
  if (stereo) {
    // Row and column own + 1 correlate the other channel's newest sample,
    // which the shift of the rebuild cannot produce.
    const int y = other_samples[2];
    for (int l = 1; l <= cross_end; l++)
      R[own + 1][own + l] = lpc_accumulate(R[own + 1][own + l], other_samples[l + 1] * y);
    for (int l = 1; l <= own_end; l++) R[l][own + 1] = lpc_accumulate(R[l][own + 1], own_samples[l + 1] * y);
    audio_extrapolation = other_samples[1] + s - y;
    audio_side_sample = other_samples[1];
  } else {
    audio_extrapolation = 2 * s - own_samples[2];
    audio_side_sample = s;
  }

  // Level 9 (header only) gives an interval of 0, which the count never
  // reaches: no solve at all.
  if (++lpc_solve_count[ch] == 256 >> compression_level) {
    // Until n exceeds own + 1 the solve cannot change the coefficients, and
    // nothing later reads what it would compute: skip it whole.
    if (n > own + 1) {
      // One spare entry: in mono own is 48 and v[own + 1] lies past the taps.
      int v[kLpcSize + 1];
      for (int a = 1; a <= own; a++) v[a] = own_samples[a];
      v[own + 1] = 0;
      for (int a = own + 2; a <= kLpcTaps; a++) v[a] = other_samples[a - own];
      if (rebuild_and_factorise(R, lpc_cholesky, v, stereo ? own + 1 : -1)) substitute(R, lpc_cholesky);
    }
    lpc_solve_count[ch] = 0;
  }

  // Prediction: index own + 1 of a stereo channel reads the other channel's
  // newest sample.
  Extended acc = 0;
  for (int a = 1; a <= own; a++) acc += Extended(R[a][0]) * Extended(own_samples[a]);
  for (int a = own + 1; a <= kLpcTaps; a++) acc += Extended(R[a][0]) * Extended(other_samples[a - own]);
  lpc_predictions[2][ch] = lpc_predictions[1][ch];
  lpc_predictions[1][ch] = lpc_predictions[0][ch];
  lpc_predictions[0][ch] = lpc_to_int(acc);
  lpc_sample_count[ch] = n + 1;
}
