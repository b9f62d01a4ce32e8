// The sample layer of "audio" blocks and the per-channel least-squares linear
// predictor whose predictions feed the audio model's contexts.
//
// The predictor is on the prediction path, so its floating point is part of
// the archive format: every operation is rounded once to the x87
// double-extended format (64-bit significand, round to nearest even), and
// rounded to binary64 exactly at the stores, the floor arguments and before
// the reciprocal's square root. long double is that format on x86 and x86-64
// with the precision control at 64 bits (see platform/x87_control.h).
// These tests and this code give other results under valgrind, which runs x87
// code at binary64 precision.
#pragma once
#include <cmath>

#include "core/coding_state.h"

using Extended = long double;

// Taps: T = own + cross = 48 regressors; matrix indices 0..48.
constexpr int kLpcTaps = 48;
constexpr int kLpcSize = kLpcTaps + 1;

// The decay is the binary64 0.996 widened, not 0.996 rounded to extended;
// its reciprocal is the binary64 nearest to 1/0.996.
constexpr Extended kLpcDecay = Extended(0.996);
constexpr double kLpcInverseDecay = 0x1.01073260a47f8p+0;

// Format values of the block being coded, set at each block start.
extern int audio_format;       // the block info (AudioFormat)
extern int audio_bits;         // 8 or 16
extern int audio_channels;     // 1 or 2
extern int audio_frame_bytes;  // 1, 2 or 4
extern int audio_own_taps;     // 48 mono, 36 stereo
extern int audio_cross_taps;   // 0 mono, 12 stereo

// Predictor state (plain static arrays, left out of the memory report).
// R_ch[a][b] is lpc_correlation[ch][a][b]: row 0 the decayed products of the
// newest sample with its regressors, rows 1..48 the regressor products (upper
// triangle), column 0 of rows 1..48 the coefficients c_1..c_48.
extern double lpc_correlation[2][kLpcSize][kLpcSize];
// Factor of the last factorisation (lower triangle; the diagonal holds the
// reciprocal square roots of the rounded pivots), shared by both channels.
extern double lpc_cholesky[kLpcSize][kLpcSize];
extern int lpc_sample_count[2];
extern int lpc_solve_count[2];
extern int lpc_predictions[3][2];  // [age][channel], age 0 newest
extern int recent_samples[5];
extern int audio_side_sample;
extern int audio_extrapolation;

// Signed 16-bit sample with low byte back(k), high byte back(k - 1), and the
// big-endian one with high byte back(k), low byte back(k - 1).
int le16_back(int k);
int be16_back(int k);
// The i-th previous sample of the channel whose sample starts now, and of the
// other channel (stereo only). 0 for a format outside 0..7.
int sample_back(int i);
int sample_back_other(int i);

// Sets the format values and resets the predictor of the block's channels.
void audio_block_start(int format);
// At the first byte of a sample of channel ch: accumulates the correlations
// of the sample just completed, solves when due and predicts the new sample.
void audio_sample_start(int ch);

// Exact binary64 floor (NaN and infinities pass through).
inline double lpc_floor(double x) { return std::floor(x); }

// e = D(E(e x 0.996)), then e = D(E(e + p)): one decayed accumulation step.
inline double lpc_accumulate(double e, int p) {
  e = double(Extended(e) * kLpcDecay);
  return double(Extended(e) + Extended(p));
}

// floor(D(E(acc + 0.5))): a pivot or factor entry rounded to an integer,
// halves upward, after rounding to binary64.
inline double lpc_round(Extended acc) { return lpc_floor(double(acc + Extended(0.5))); }

// toint(floor(D(acc))): an integral binary64 in -2^31..2^31 - 1 gives its
// value, anything else (NaN, infinities, out of range) -2^31. The range is
// checked before the conversion, which is then always defined.
inline int lpc_to_int(Extended acc) {
  const double v = lpc_floor(double(acc));
  if (v >= -2147483648.0 && v <= 2147483647.0) return int(v);
  return -2147483647 - 1;
}
