#include "models/audio_predictor.h"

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
  const Extended k = kLpcInverseDecay;
  const Extended vl = v[l];
  for (int m = l; m < kLpcSize; m++) {
    if (m == skip) continue;
    R[l][m] = double((Extended(R[l - 1][m - 1]) - vl * Extended(v[m])) * k);
  }
}

// The chains of K rows j..j + K - 1 (K at most 4) of column i side by side:
// acc[k] = R[i][j + k] - sum over q = 1..i - 1 of L[j + k][q] L[i][q], each
// chain in ascending q exactly as alone; interleaving only lets the x87 unit
// overlap them.
template <int K>
inline void column_chains(const Matrix& R, const Matrix& L, int i, int j, Extended* acc) {
  const double* li = L[i];
  const double* l0 = L[j];
  const double* l1 = L[K > 1 ? j + 1 : j];
  const double* l2 = L[K > 2 ? j + 2 : j];
  const double* l3 = L[K > 3 ? j + 3 : j];
  Extended a0 = R[i][j], a1 = K > 1 ? R[i][j + 1] : 0, a2 = K > 2 ? R[i][j + 2] : 0, a3 = K > 3 ? R[i][j + 3] : 0;
  for (int q = 1; q < i; q++) {
    const Extended x = li[q];
    a0 -= Extended(l0[q]) * x;
    if (K > 1) a1 -= Extended(l1[q]) * x;
    if (K > 2) a2 -= Extended(l2[q]) * x;
    if (K > 3) a3 -= Extended(l3[q]) * x;
  }
  acc[0] = a0;
  if (K > 1) acc[1] = a1;
  if (K > 2) acc[2] = a2;
  if (K > 3) acc[3] = a3;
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
  // Column i's sums: the pivot's at i, those of the rows below it after it.
  Extended acc[kLpcSize];
  for (int i = 1; i < kLpcSize; i++) {
    if (i != skip) rebuild_row(R, v, i, skip);
    // None of the sums needs the pivot, so the pivot's chain runs beside the
    // rows'; nothing is stored before the pivot is known to be usable.
    int j = i;
    for (; j + 3 < kLpcSize; j += 4) column_chains<4>(R, L, i, j, acc + j);
    switch (kLpcSize - j) {
      case 3:
        column_chains<3>(R, L, i, j, acc + j);
        break;
      case 2:
        column_chains<2>(R, L, i, j, acc + j);
        break;
      case 1:
        column_chains<1>(R, L, i, j, acc + j);
        break;
      default:
        break;
    }
    const double x = lpc_round(acc[i]);
    const Extended r = Extended(1) / Extended(x);
    // A negative pivot (or NaN) stops; a zero pivot gives +inf and goes on.
    if (!(r > 0)) return false;
    L[i][i] = double(std::sqrt(Extended(double(r))));
    const Extended d = L[i][i];
    // L[j][i] = D(E(y x L[i][i])) with y the rounded sum of row j.
    for (int j = i + 1; j < kLpcSize; j++) L[j][i] = double(Extended(lpc_round(acc[j])) * d);
  }
  return true;
}

// D(E(a - E(b x c))).
inline double minus_product(double a, double b, double c) { return double(Extended(a) - Extended(b) * Extended(c)); }

// Forward then backward substitution: column 0 of rows 1..48 becomes the
// coefficients, each step rounded to binary64.
void substitute(Matrix& R, const Matrix& L) {
  // Forward, four rows side by side (48 rows are twelve groups): each row's
  // chain runs in ascending q as alone; its terms on the rows of its own
  // group follow once those are done.
  static_assert(kLpcTaps % 4 == 0, "whole groups of four rows");
  for (int l = 1; l < kLpcSize; l += 4) {
    double a0 = R[0][l], a1 = R[0][l + 1], a2 = R[0][l + 2], a3 = R[0][l + 3];
    for (int q = 1; q < l; q++) {
      const double c = R[q][0];
      a0 = minus_product(a0, L[l][q], c);
      a1 = minus_product(a1, L[l + 1][q], c);
      a2 = minus_product(a2, L[l + 2][q], c);
      a3 = minus_product(a3, L[l + 3][q], c);
    }
    const double c0 = R[l][0] = double(Extended(a0) * Extended(L[l][l]));
    a1 = minus_product(a1, L[l + 1][l], c0);
    a2 = minus_product(a2, L[l + 2][l], c0);
    a3 = minus_product(a3, L[l + 3][l], c0);
    const double c1 = R[l + 1][0] = double(Extended(a1) * Extended(L[l + 1][l + 1]));
    a2 = minus_product(a2, L[l + 2][l + 1], c1);
    a3 = minus_product(a3, L[l + 3][l + 1], c1);
    const double c2 = R[l + 2][0] = double(Extended(a2) * Extended(L[l + 2][l + 2]));
    a3 = minus_product(a3, L[l + 3][l + 2], c2);
    R[l + 3][0] = double(Extended(a3) * Extended(L[l + 3][l + 3]));
  }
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
