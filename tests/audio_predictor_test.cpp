// The audio predictor's arithmetic, sample readers and least-squares solve.
// These tests need the x87 unit at 64-bit precision: they fail under
// valgrind, which computes x87 operations at binary64 precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "core/coding_state.h"
#include "core/ring_buffer.h"
#include "models/audio_predictor.h"
#include "platform/x87_control.h"
#include "tests/audio_sample_oracle.h"
#include "tests/model_feed.h"

namespace {

struct AudioCase {
  int format;
  std::vector<uint8_t> payload;
  std::vector<int> x[2];
};

int width_of(int format) { return format & 2 ? 2 : 1; }

// Samples of a sox WAV (16-bit signed or 8-bit unsigned) in the layout of
// format F, after `silence` frames of digital silence.
AudioCase make_case(int format, const char* wav, int silence, size_t max_frames) {
  AudioCase c;
  c.format = format;
  const std::vector<uint8_t> raw = wav_payload(std::string(ZORVEL_TEST_DATA) + "/audio/" + wav);
  const int channels = 1 + (format & 1), width = width_of(format);
  const size_t frames = std::min(raw.size() / size_t(channels * width), max_frames);
  for (int ch = 0; ch < channels; ch++) c.x[ch].assign(silence, 0);
  for (size_t t = 0; t < frames; t++)
    for (int ch = 0; ch < channels; ch++) {
      size_t i = (t * channels + ch) * width;
      c.x[ch].push_back(width == 2 ? int(int16_t(raw[i] | raw[i + 1] << 8)) : raw[i] - 128);
    }
  for (size_t t = 0; t < c.x[0].size(); t++)
    for (int ch = 0; ch < channels; ch++) {
      const int s = c.x[ch][t];
      if (width == 1) {
        c.payload.push_back(uint8_t(format >= 4 ? (s + 128) ^ 0x80 : s + 128));
      } else if (format < 6) {
        c.payload.push_back(uint8_t(s));
        c.payload.push_back(uint8_t(s >> 8));
      } else {
        c.payload.push_back(uint8_t(s >> 8));
        c.payload.push_back(uint8_t(s));
      }
    }
  return c;
}

// Codes the payload into the history after zero bytes and runs the sample
// start of the predictor at every sample start after the first frame, as the
// audio model does; on_sample(ch, t) follows each.
void run_predictor(const AudioCase& c, int level, const std::function<void(int, int)>& on_sample) {
  compression_level = level;
  history.set_size(1 << 20);
  byte_pos = 4096;
  audio_block_start(c.format);
  const int fb = audio_frame_bytes, bps = audio_bits / 8;
  for (size_t i = 0; i < c.payload.size(); i++) {
    const int f = int(i % fb);
    if (int(i) >= fb && f % bps == 0) {
      audio_sample_start(f / bps);
      on_sample(f / bps, int(i / fb));
    }
    history.at(byte_pos) = c.payload[i];
    byte_pos++;
  }
}

TEST(AudioArithmetic, ConstantsAreTheBinary64Values) {
  EXPECT_EQ(bits_of(double(kLpcDecay)), 0x3FEFDF3B645A1CACull);
  EXPECT_EQ(kLpcDecay, (long double)0.996);
  EXPECT_NE(kLpcDecay, 0.996L);
  EXPECT_EQ(bits_of(kLpcInverseDecay), 0x3FF01073260A47F8ull);
  EXPECT_EQ(kLpcInverseDecay, 1.0040160642570282);
  // The binary64 nearest to 1/0.996.
  const long double exact = 1.0L / 0.996L;
  EXPECT_LE(std::fabs(exact - kLpcInverseDecay), std::fabs(exact - std::nextafter(kLpcInverseDecay, 2.0)));
  EXPECT_LE(std::fabs(exact - kLpcInverseDecay), std::fabs(exact - std::nextafter(kLpcInverseDecay, 0.0)));
}

TEST(AudioArithmetic, ExtendedPrecisionIsInForce) { EXPECT_TRUE(extended_arithmetic_ready()); }

// floor after rounding to binary64: 8 - 2^-61 predicts 8, not 7; a pivot sum
// of 1 - 2^-64 rounds to 1; 0.4999 to 0 and 0.5 to 1; out of range is -2^31.
TEST(AudioArithmetic, RoundingEdgeValues) {
  ASSERT_TRUE(extended_arithmetic_ready());
  volatile long double eight_less = 8.0L - 0x1p-61L;
  EXPECT_LT(eight_less, 8.0L);
  EXPECT_EQ(lpc_to_int(eight_less), 8);
  volatile long double half_less = 0.5L - 0x1p-64L;
  EXPECT_LT(half_less + 0.5L, 1.0L);
  EXPECT_EQ(lpc_round(half_less), 1.0);
  EXPECT_EQ(lpc_round(0.4999L), 0.0);
  EXPECT_EQ(lpc_round(0.5L), 1.0);
  EXPECT_EQ(lpc_round(-0.5L), 0.0);
  EXPECT_EQ(lpc_round(-0.5001L), -1.0);
  struct Case {
    long double acc;
    int value;
  } cases[] = {{-7.25L, -8},
               {2147483647.75L, 2147483647},
               {2147483648.0L, INT32_MIN},
               {-2147483648.0L, INT32_MIN},
               {-2147483647.5L, INT32_MIN},
               {-2147483646.5L, -2147483647},
               {HUGE_VALL, INT32_MIN},
               {-HUGE_VALL, INT32_MIN},
               {std::nanl(""), INT32_MIN},
               {1e300L, INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(lpc_to_int(c.acc), c.value) << double(c.acc);
}

// Each accumulation rounds to extended and then to binary64: these sums and
// products give other results in plain binary64 arithmetic.
TEST(AudioArithmetic, AccumulationRoundsTwice) {
  ASSERT_TRUE(extended_arithmetic_ready());
  struct Case {
    double e;
    int p;
    double result, plain_binary64;
  } cases[] = {
      // The sum alone differs (the products agree).
      {0x1.12bce806e74aap+7, 193204303, 0x1.70821afa39322p+27, 0x1.70821afa39321p+27},
      {0x1.629fd97bb4734p+5, 27770493, 0x1.a7bea92696da4p+24, 0x1.a7bea92696da5p+24},
      // The product already differs.
      {0x1.c2459df8f79b2p+34, -486455301, 0x1.b938dbe137a3cp+34, 0x1.b938dbe137a3bp+34},
  };
  for (const Case& c : cases) {
    volatile double e = c.e;
    volatile int p = c.p;
    EXPECT_EQ(lpc_accumulate(e, p), c.result) << c.e;
    volatile double plain = e * 0.996;
    EXPECT_EQ(plain + p, c.plain_binary64);
  }
}

TEST(AudioSamples, BlockStartSetsTheWidths) {
  struct Case {
    int format, bits, channels, frame, own, cross;
  } cases[] = {{0, 8, 1, 1, 48, 0},  {1, 8, 2, 2, 36, 12},   {2, 16, 1, 2, 48, 0},       {3, 16, 2, 4, 36, 12},
               {4, 8, 1, 1, 48, 0},  {5, 8, 2, 2, 36, 12},   {6, 16, 1, 2, 48, 0},       {7, 16, 2, 4, 36, 12},
               {9, 8, 2, 2, 36, 12}, {-1, 16, 2, 4, 36, 12}, {INT32_MIN, 8, 1, 1, 48, 0}};
  for (const Case& c : cases) {
    audio_block_start(c.format);
    EXPECT_EQ(audio_format, c.format);
    EXPECT_EQ(audio_bits, c.bits) << c.format;
    EXPECT_EQ(audio_channels, c.channels) << c.format;
    EXPECT_EQ(audio_frame_bytes, c.frame) << c.format;
    EXPECT_EQ(audio_own_taps, c.own) << c.format;
    EXPECT_EQ(audio_cross_taps, c.cross) << c.format;
  }
}

// The readers at a sample start, over the last eight bytes b8..b1 (b1 newest).
TEST(AudioSamples, ReadersOfEveryFormat) {
  history.set_size(1 << 16);
  byte_pos = 100;
  const uint8_t last[8] = {0x11, 0x22, 0x33, 0x44, 0x80, 0x00, 0x7F, 0xFE};  // back(8)..back(1)
  for (int i = 0; i < 8; i++) history.at(byte_pos - 8 + i) = last[i];
  struct Case {
    int format;
    int back1, back2, other1, other2;
  } cases[] = {
      {0, 0xFE - 128, 0x7F - 128, 0, 0},
      {1, 0x7F - 128, 0x80 - 128, 0xFE - 128, 0x00 - 128},
      {2, int16_t(0xFE7F), int16_t(0x0080), 0, 0},
      // L0 L1 R0 R1: the previous left is 4 and 3 back, the previous right 2 and 1.
      {3, int16_t(0x0080), int16_t(0x2211), int16_t(0xFE7F), int16_t(0x4433)},
      {4, int8_t(0xFE), int8_t(0x7F), 0, 0},
      {5, int8_t(0x7F), int8_t(0x80), int8_t(0xFE), int8_t(0x00)},
      {6, int16_t(0x7FFE), int16_t(0x8000), 0, 0},
      // Big-endian: the high byte 4 back, the low byte 3 back.
      {7, int16_t(0x8000), int16_t(0x1122), int16_t(0x7FFE), int16_t(0x3344)},
      {8, 0, 0, 0, 0},
      {-1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    audio_block_start(c.format);
    EXPECT_EQ(sample_back(1), c.back1) << c.format;
    EXPECT_EQ(sample_back(2), c.back2) << c.format;
    EXPECT_EQ(sample_back_other(1), c.other1) << c.format;
    EXPECT_EQ(sample_back_other(2), c.other2) << c.format;
  }
  EXPECT_EQ(le16_back(2), int16_t(0xFE7F));
  EXPECT_EQ(be16_back(2), int16_t(0x7FFE));
  // Signed 8-bit 0x80, 0x00, 0x7F read -128, 0, 127; unsigned 0x80 reads 0.
  audio_block_start(4);
  EXPECT_EQ(sample_back(4), -128);
  EXPECT_EQ(sample_back(3), 0);
  EXPECT_EQ(sample_back(2), 127);
  audio_block_start(0);
  EXPECT_EQ(sample_back(4), 0);
}

// At the start of a right sample, the other channel's newest sample is the
// left one of the same frame.
TEST(AudioSamples, RightSampleSeesTheLeftOfItsFrame) {
  history.set_size(1 << 16);
  byte_pos = 100;
  const uint8_t frame[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};  // L0 L1 R0 R1 L0 L1
  for (int i = 0; i < 6; i++) history.at(byte_pos - 6 + i) = frame[i];
  audio_block_start(3);
  EXPECT_EQ(sample_back(1), 0x0403);
  EXPECT_EQ(sample_back_other(1), 0x0605);
  EXPECT_EQ(sample_back_other(2), 0x0201);
}

// Before n exceeds own + 1 no solve changes the coefficients, so every
// prediction repeats the channel's last sample; the older predictions shift.
TEST(AudioPredictor, RepeatsTheLastSampleUntilEnoughSamples) {
  ASSERT_TRUE(extended_arithmetic_ready());
  for (int format : {2, 3}) {
    const AudioCase c = make_case(format, format == 2 ? "speech_16_mono.wav" : "speech_16_stereo.wav", 0, 60);
    const int own = format == 2 ? 48 : 36;
    int previous[2] = {0, 0};
    run_predictor(c, 8, [&](int ch, int t) {
      if (lpc_sample_count[ch] > own + 2) return;
      EXPECT_EQ(lpc_predictions[0][ch], c.x[ch][t - 1]) << t;
      EXPECT_EQ(lpc_predictions[1][ch], previous[ch]);
      EXPECT_EQ(recent_samples[0], c.x[ch][t - 1]);
      previous[ch] = lpc_predictions[0][ch];
    });
    EXPECT_EQ(lpc_sample_count[0], 59);
  }
}

// At level 9 (header only) the interval 256 >> 9 is 0: never solved.
TEST(AudioPredictor, LevelNineAlwaysRepeatsTheLastSample) {
  const AudioCase c = make_case(2, "speech_16_mono.wav", 0, 400);
  run_predictor(c, 9, [&](int ch, int t) { ASSERT_EQ(lpc_predictions[0][ch], c.x[ch][t - 1]); });
}

// Digital silence gives a first pivot of 0: column 1 becomes infinite, column
// 2 stops, and the initial coefficients stay.
TEST(AudioPredictor, SilenceKeepsTheInitialCoefficients) {
  ASSERT_TRUE(extended_arithmetic_ready());
  AudioCase c = make_case(2, "speech_16_mono.wav", 300, 0);
  run_predictor(c, 8, [&](int ch, int) { ASSERT_EQ(lpc_predictions[0][ch], 0); });
  EXPECT_EQ(lpc_correlation[0][1][0], 1.0);
  for (int a = 2; a <= 48; a++) EXPECT_EQ(bits_of(lpc_correlation[0][a][0]), 0u);
  EXPECT_EQ(lpc_cholesky[1][1], HUGE_VAL);
}

// The fast solve (rows rebuilt on demand, four rows factored at once, no
// solve before enough samples) equals the literal implementation bit for bit, on
// speech after digital silence, in every format and at several levels.
class PredictorEqualsLiteral : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PredictorEqualsLiteral, OnSpeech) {
  ASSERT_TRUE(extended_arithmetic_ready());
  const int format = std::get<0>(GetParam()), level = std::get<1>(GetParam());
  const char* wav = width_of(format) == 2 ? (format & 1 ? "speech_16_stereo.wav" : "speech_16_mono.wav")
                                          : (format & 1 ? "speech_8_stereo.wav" : "speech_8_mono.wav");
  const AudioCase c = make_case(format, wav, 120, level == 8 ? 2500 : 8000);
  LiteralPredictor ref(format, level, c.x);
  int mismatches = 0, samples = 0;
  run_predictor(c, level, [&](int ch, int t) {
    ref.sample_start(ch, t);
    samples++;
    bool same = lpc_predictions[0][ch] == ref.pred[0][ch];
    for (int a = 1; a <= 48; a++) same = same && bits_of(lpc_correlation[ch][a][0]) == bits_of(ref.R[ch][a][0]);
    if (!same && mismatches++ == 0)
      ADD_FAILURE() << "first difference at channel " << ch << " sample " << t << ": " << lpc_predictions[0][ch]
                    << " vs " << ref.pred[0][ch];
  });
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(samples, int(c.x[0].size() - 1) * (1 + (format & 1)));
  // Both outcomes of a solve occur: the silence stops, the speech completes.
  EXPECT_GT(ref.completed, 0);
  EXPECT_GT(ref.stopped, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, PredictorEqualsLiteral,
                         ::testing::Values(std::make_tuple(0, 8), std::make_tuple(1, 8), std::make_tuple(2, 8),
                                           std::make_tuple(3, 8), std::make_tuple(4, 7), std::make_tuple(5, 6),
                                           std::make_tuple(6, 5), std::make_tuple(7, 8), std::make_tuple(3, 4),
                                           std::make_tuple(2, 1)));

// The least-squares predictor against a second, independent implementation
// of its rules (full rebuild of every row, every solve run whole, one row at a
// time), on crafted signals that drive the solve into its rare outcomes: a
// negative pivot in a middle column, a zero pivot in the last column (infinite
// coefficients and predictions of -2^31), tiny and full-scale signals.

using X = long double;

double D(X v) { return double(v); }

// The predictor of one block, kept apart from the code under test. x[ch][t]
// is sample t of channel ch; samples before the block read as `pre`.
struct WholeSolvePredictor {
  int format, level, own, cross;
  bool stereo;
  int pre;
  std::vector<int> x[2];
  double R[2][49][49];
  double L[49][49];
  int n[2] = {0, 0}, since[2] = {0, 0};
  int pred[3][2] = {};
  // Outcomes of the solves: the column where each stopping solve stopped
  // (index 0 counts completed factorisations), and substitutions made.
  int stop_at[50] = {};
  int substituted = 0, late_stops = 0, infinite_solves = 0;
  bool just_factorised = false;  // the last sample start completed all 48 columns

  WholeSolvePredictor(int f, int lvl) : format(f), level(lvl) {
    stereo = f & 1;
    own = stereo ? 36 : 48;
    cross = stereo ? 12 : 0;
    pre = (f == 0 || f == 1) ? -128 : 0;
    std::memset(R, 0, sizeof R);
    std::memset(L, 0, sizeof L);
    R[0][1][0] = R[1][1][0] = 1.0;
  }

  // i-th previous sample of ch at the start of its sample t, and of the
  // other channel (channel 0 comes first in a frame).
  int own_back(int ch, int t, int i) const { return t - i >= 0 ? x[ch][t - i] : pre; }
  int other_back(int ch, int t, int i) const {
    const int k = ch == 1 ? t + 1 - i : t - i;
    return k >= 0 ? x[1 - ch][k] : pre;
  }
  int reg(int ch, int t, int a) const { return a <= own ? own_back(ch, t, a) : other_back(ch, t, a - own); }

  void acc(double& e, int32_t p) {
    e = D(X(e) * X(0.996));
    e = D(X(e) + X(p));
  }

  void start(int ch, int t) {
    auto& r = R[ch];
    const int nn = n[ch];
    const int s = own_back(ch, t, 1);
    for (int l = 0; l <= nn - 1 && l <= own; l++) acc(r[0][l], s * own_back(ch, t, l + 1));
    for (int l = 1; l <= nn && l <= cross; l++) acc(r[0][own + l], s * other_back(ch, t, l + 1));
    if (stereo) {
      const int y = other_back(ch, t, 2);
      for (int l = 1; l <= nn && l <= cross; l++) acc(r[own + 1][own + l], other_back(ch, t, l + 1) * y);
      for (int l = 1; l <= nn - 1 && l <= own; l++) acc(r[l][own + 1], own_back(ch, t, l + 1) * y);
    }
    just_factorised = false;
    if (++since[ch] == (256 >> level)) {
      solve(ch, t, nn);
      since[ch] = 0;
    }
    X sum = 0;
    for (int a = 1; a <= 48; a++) sum = sum + X(r[a][0]) * X(reg(ch, t, a));
    const double v = std::floor(D(sum));
    pred[2][ch] = pred[1][ch];
    pred[1][ch] = pred[0][ch];
    pred[0][ch] = (v >= -2147483648.0 && v <= 2147483647.0) ? int(v) : INT32_MIN;
    n[ch]++;
  }

  void solve(int ch, int t, int nn) {
    auto& r = R[ch];
    const int skip = stereo ? own + 1 : -1;
    const X k = X(0x1.01073260a47f8p+0);
    for (int l = 1; l <= 48; l++) {
      if (l == skip) continue;
      for (int m = l; m <= 48; m++) {
        if (m == skip) continue;
        const int32_t p = reg(ch, t, l) * reg(ch, t, m);
        r[l][m] = D((X(r[l - 1][m - 1]) - X(p)) * k);
      }
    }
    int stopped = 0;
    for (int i = 1; i <= 48 && !stopped; i++) {
      X a = r[i][i];
      for (int q = 1; q < i; q++) a = a - X(L[i][q]) * X(L[i][q]);
      const double piv = std::floor(D(a + X(0.5)));
      const X rec = X(1) / X(piv);
      if (rec <= 0 || std::isnan(rec)) {
        stopped = i;
        break;
      }
      L[i][i] = D(std::sqrt(X(D(rec))));
      for (int j = i + 1; j <= 48; j++) {
        X b = r[i][j];
        for (int q = 1; q < i; q++) b = b - X(L[j][q]) * X(L[i][q]);
        const double y = std::floor(D(b + X(0.5)));
        L[j][i] = D(X(y) * X(L[i][i]));
      }
    }
    stop_at[stopped]++;
    just_factorised = stopped == 0;
    if (stopped > 2 && nn > own + 1) late_stops++;
    if (stopped || nn <= own + 1) return;
    substituted++;
    for (int l = 1; l <= 48; l++) {
      r[l][0] = r[0][l];
      for (int q = 1; q < l; q++) r[l][0] = D(X(r[l][0]) - X(L[l][q]) * X(r[q][0]));
      r[l][0] = D(X(r[l][0]) * X(L[l][l]));
    }
    for (int l = 48; l >= 1; l--) {
      for (int q = l + 1; q <= 48; q++) r[l][0] = D(X(r[l][0]) - X(L[q][l]) * X(r[q][0]));
      r[l][0] = D(X(r[l][0]) * X(L[l][l]));
    }
    bool finite = true;
    for (int l = 1; l <= 48; l++) finite = finite && std::isfinite(r[l][0]);
    if (!finite) infinite_solves++;
  }
};

int width(int format) { return format & 2 ? 2 : 1; }

// The payload bytes of samples x in format F.
std::vector<uint8_t> payload_of(int format, const std::vector<int> x[2]) {
  std::vector<uint8_t> p;
  const int channels = 1 + (format & 1);
  for (size_t t = 0; t < x[0].size(); t++)
    for (int ch = 0; ch < channels; ch++) {
      const int s = x[ch][t];
      if (width(format) == 1) {
        p.push_back(uint8_t(format >= 4 ? s : s + 128));
      } else if (format < 6) {
        p.push_back(uint8_t(s));
        p.push_back(uint8_t(s >> 8));
      } else {
        p.push_back(uint8_t(s >> 8));
        p.push_back(uint8_t(s));
      }
    }
  return p;
}

struct Outcome {
  int samples = 0, mismatches = 0, min_predictions = 0;
};

// Feeds the payload through the history after zero bytes and runs the
// predictor at each sample start after the first frame (as the audio model
// does), comparing predictions and coefficients bit for bit. `before`, when
// given, runs ahead of each sample start with its channel and frame.
Outcome run_both(WholeSolvePredictor& ref, const std::function<void(int ch, int t)>& before = nullptr) {
  compression_level = ref.level;
  history.set_size(1 << 20);
  byte_pos = 8192;
  audio_block_start(ref.format);
  const std::vector<uint8_t> p = payload_of(ref.format, ref.x);
  const int fb = audio_frame_bytes, bps = audio_bits / 8;
  Outcome o;
  for (size_t i = 0; i < p.size(); i++) {
    const int f = int(i % fb);
    if (int(i) >= fb && f % bps == 0) {
      const int ch = f / bps, t = int(i / fb);
      if (before) before(ch, t);
      audio_sample_start(ch);
      ref.start(ch, t);
      o.samples++;
      bool same = lpc_predictions[0][ch] == ref.pred[0][ch] && lpc_predictions[1][ch] == ref.pred[1][ch];
      for (int a = 1; a <= 48; a++) same = same && bits_of(lpc_correlation[ch][a][0]) == bits_of(ref.R[ch][a][0]);
      // After a whole factorisation every rebuilt entry and every factor
      // entry is the same too (the row column of a stereo channel included).
      if (ref.just_factorised && lpc_sample_count[ch] - 1 > ref.own + 1)
        for (int l = 1; l <= 48; l++)
          for (int m = l; m <= 48; m++)
            same = same && bits_of(lpc_correlation[ch][l][m]) == bits_of(ref.R[ch][l][m]) &&
                   bits_of(lpc_cholesky[m][l]) == bits_of(ref.L[m][l]);
      if (!same && o.mismatches++ < 3)
        ADD_FAILURE() << "format " << ref.format << " channel " << ch << " sample " << t << ": "
                      << lpc_predictions[0][ch] << " vs " << ref.pred[0][ch];
      o.min_predictions += lpc_predictions[0][ch] == INT32_MIN;
    }
    history.at(byte_pos) = p[i];
    byte_pos++;
  }
  return o;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Signals of one channel; `seed` varies the noise.
enum Signal { kTinyNoise, kPeriod47, kPeriod5Square, kFullScaleNoise, kClippedSine, kSteps, kSilenceThenNoise };

std::vector<int> signal(Signal kind, int frames, int bits, unsigned seed) {
  std::mt19937 rng(seed);
  const int hi = bits == 8 ? 127 : 32767, lo = -hi - 1;
  std::vector<int> x(frames);
  std::vector<int> period(47);
  for (int& v : period) v = int(rng() % 2001) - 1000;
  for (int t = 0; t < frames; t++) {
    switch (kind) {
      case kTinyNoise:
        x[t] = int(rng() % 3) - 1;
        break;
      case kPeriod47:
        x[t] = clamp(period[t % 47] / (bits == 8 ? 10 : 1), lo, hi);
        break;
      case kPeriod5Square:
        x[t] = (t % 5 < 2 ? hi : lo) / 3;
        break;
      case kFullScaleNoise:
        x[t] = int(rng() % unsigned(hi - lo + 1)) + lo;
        break;
      case kClippedSine:
        x[t] = clamp(int(std::lround(3.0 * hi * std::sin(t * 0.05))), lo, hi);
        break;
      case kSteps:
        x[t] = ((t / 60) % 3 - 1) * (hi / 2) + int(rng() % 5) - 2;
        break;
      case kSilenceThenNoise:
        x[t] = t < 100 ? 0 : clamp(int(rng() % 2001) - 1000, lo, hi);
        break;
    }
  }
  return x;
}

}  // namespace

struct SolveCase {
  int format, level;
  Signal left, right;
  int frames;
};

class PredictorOnCraftedSignals : public ::testing::TestWithParam<SolveCase> {};

TEST_P(PredictorOnCraftedSignals, EqualsBitForBit) {
  ASSERT_TRUE(extended_arithmetic_ready());
  const SolveCase c = GetParam();
  WholeSolvePredictor ref(c.format, c.level);
  const int b = width(c.format) * 8;
  ref.x[0] = signal(c.left, c.frames, b, 1);
  if (c.format & 1) ref.x[1] = signal(c.right, c.frames, b, 2);
  const Outcome o = run_both(ref);
  EXPECT_EQ(o.mismatches, 0);
  EXPECT_EQ(o.samples, (c.frames - 1) * (1 + (c.format & 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PredictorOnCraftedSignals,
    ::testing::Values(SolveCase{2, 8, kTinyNoise, kTinyNoise, 1500}, SolveCase{3, 8, kTinyNoise, kSteps, 1200},
                      SolveCase{2, 8, kPeriod47, kPeriod47, 1200}, SolveCase{3, 8, kPeriod47, kPeriod5Square, 1200},
                      SolveCase{6, 7, kPeriod5Square, kPeriod5Square, 1500},
                      SolveCase{7, 8, kFullScaleNoise, kClippedSine, 1000},
                      SolveCase{2, 8, kFullScaleNoise, kFullScaleNoise, 1000},
                      SolveCase{0, 8, kClippedSine, kClippedSine, 1500}, SolveCase{1, 8, kSteps, kTinyNoise, 1500},
                      SolveCase{4, 6, kPeriod47, kPeriod47, 2000}, SolveCase{5, 8, kFullScaleNoise, kPeriod47, 1200},
                      SolveCase{2, 3, kSteps, kSteps, 4000}, SolveCase{2, 8, kSilenceThenNoise, kSilenceThenNoise, 300},
                      SolveCase{3, 8, kSilenceThenNoise, kSilenceThenNoise, 300},
                      SolveCase{7, 8, kSilenceThenNoise, kTinyNoise, 300},
                      SolveCase{1, 8, kSilenceThenNoise, kSilenceThenNoise, 300}));

// The rare outcomes really occur in these signals (so the comparison above
// covers them): a solve stopping in a middle column after enough samples, a
// last-column zero pivot whose substitution leaves infinite coefficients and
// predictions of -2^31.
TEST(PredictorOnCraftedSignals, CoversTheRareOutcomes) {
  ASSERT_TRUE(extended_arithmetic_ready());
  int late = 0, infinite = 0, minimum = 0;
  for (const SolveCase c : {SolveCase{2, 8, kTinyNoise, kTinyNoise, 1500}, SolveCase{2, 8, kPeriod47, kPeriod47, 1200},
                            SolveCase{6, 7, kPeriod5Square, kPeriod5Square, 1500},
                            SolveCase{2, 8, kSilenceThenNoise, kSilenceThenNoise, 300}}) {
    WholeSolvePredictor ref(c.format, c.level);
    ref.x[0] = signal(c.left, c.frames, 16, 1);
    const Outcome o = run_both(ref);
    EXPECT_EQ(o.mismatches, 0);
    late += ref.late_stops;
    infinite += ref.infinite_solves;
    minimum += o.min_predictions;
    std::printf("format %d: completed %d, substituted %d, late stops %d, infinite %d, -2^31 predictions %d\n", c.format,
                ref.stop_at[0], ref.substituted, ref.late_stops, ref.infinite_solves, o.min_predictions);
  }
  EXPECT_GT(late, 0);
  EXPECT_GT(infinite, 0);
  EXPECT_GT(minimum, 0);
}

// Coefficients in the subnormal range: the substitution's steps round there
// to fewer significant bits, which the fast backward pass must notice and
// leave to the plain one. A large first entry of row 0 and subnormal ones
// after it, put in just before a solve whose newest sample is 0 (so the
// accumulation keeps them), give pivots of about 10^6, small integer sums
// below the diagonal from the samples before, and so subnormal right-hand
// sides, products and coefficients.
TEST(PredictorOnCraftedSignals, SubnormalCoefficientsRoundAsBinary64) {
  ASSERT_TRUE(extended_arithmetic_ready());
  WholeSolvePredictor ref(2, 8);
  ref.x[0].assign(70, 0);
  for (int t = 5; t < 59; t++) ref.x[0][t] = t % 5 - 2;
  const auto poke = [&](int ch, int t) {
    if (t != 60) return;
    for (double* row : {lpc_correlation[ch][0], ref.R[ch][0]}) {
      row[0] = 1e6;
      for (int l = 1; l <= 48; l++) row[l] = std::ldexp(double(1000003 * l % 65536 + 1), -1040);
    }
  };
  const Outcome o = run_both(ref, poke);
  EXPECT_EQ(o.mismatches, 0);
  EXPECT_GT(ref.substituted, 0);
  int subnormal = 0;
  for (int a = 1; a <= 48; a++)
    subnormal += lpc_correlation[0][a][0] != 0 && std::fabs(lpc_correlation[0][a][0]) < 0x1p-1022;
  EXPECT_GT(subnormal, 24);
}
