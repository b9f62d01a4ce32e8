// The least-squares predictor against a second, independent transcription of
// its rules (full rebuild of every row, every solve run whole, one row at a
// time), on crafted signals that drive the solve into its rare outcomes: a
// negative pivot in a middle column, a zero pivot in the last column (infinite
// coefficients and predictions of -2^31), tiny and full-scale signals.
// These tests need the x87 unit at 64-bit precision (not under valgrind).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/coding_state.h"
#include "core/tracked_array.h"
#include "models/audio_predictor.h"
#include "platform/x87_control.h"

namespace {

using X = long double;

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

double D(X v) { return double(v); }

// The predictor of one block, kept apart from the code under test. x[ch][t]
// is sample t of channel ch; samples before the block read as `pre`.
struct Reference {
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

  Reference(int f, int lvl) : format(f), level(lvl) {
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
// does), comparing predictions and coefficients bit for bit.
Outcome run_both(Reference& ref) {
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
      audio_sample_start(ch);
      ref.start(ch, t);
      o.samples++;
      bool same = lpc_predictions[0][ch] == ref.pred[0][ch] && lpc_predictions[1][ch] == ref.pred[1][ch];
      for (int a = 1; a <= 48; a++) same = same && bits(lpc_correlation[ch][a][0]) == bits(ref.R[ch][a][0]);
      // After a whole factorisation every rebuilt entry and every factor
      // entry is the same too (the row column of a stereo channel included).
      if (ref.just_factorised && lpc_sample_count[ch] - 1 > ref.own + 1)
        for (int l = 1; l <= 48; l++)
          for (int m = l; m <= 48; m++)
            same = same && bits(lpc_correlation[ch][l][m]) == bits(ref.R[ch][l][m]) &&
                   bits(lpc_cholesky[m][l]) == bits(ref.L[m][l]);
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
      case kTinyNoise: x[t] = int(rng() % 3) - 1; break;
      case kPeriod47: x[t] = clamp(period[t % 47] / (bits == 8 ? 10 : 1), lo, hi); break;
      case kPeriod5Square: x[t] = (t % 5 < 2 ? hi : lo) / 3; break;
      case kFullScaleNoise: x[t] = int(rng() % unsigned(hi - lo + 1)) + lo; break;
      case kClippedSine: x[t] = clamp(int(std::lround(3.0 * hi * std::sin(t * 0.05))), lo, hi); break;
      case kSteps: x[t] = ((t / 60) % 3 - 1) * (hi / 2) + int(rng() % 5) - 2; break;
      case kSilenceThenNoise: x[t] = t < 100 ? 0 : clamp(int(rng() % 2001) - 1000, lo, hi); break;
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

class PredictorSecondTranscription : public ::testing::TestWithParam<SolveCase> {};

TEST_P(PredictorSecondTranscription, EqualsBitForBit) {
  ASSERT_TRUE(extended_arithmetic_ready());
  const SolveCase c = GetParam();
  Reference ref(c.format, c.level);
  const int b = width(c.format) * 8;
  ref.x[0] = signal(c.left, c.frames, b, 1);
  if (c.format & 1) ref.x[1] = signal(c.right, c.frames, b, 2);
  const Outcome o = run_both(ref);
  EXPECT_EQ(o.mismatches, 0);
  EXPECT_EQ(o.samples, (c.frames - 1) * (1 + (c.format & 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PredictorSecondTranscription,
    ::testing::Values(SolveCase{2, 8, kTinyNoise, kTinyNoise, 1500}, SolveCase{3, 8, kTinyNoise, kSteps, 1200},
                      SolveCase{2, 8, kPeriod47, kPeriod47, 1200}, SolveCase{3, 8, kPeriod47, kPeriod5Square, 1200},
                      SolveCase{6, 7, kPeriod5Square, kPeriod5Square, 1500},
                      SolveCase{7, 8, kFullScaleNoise, kClippedSine, 1000},
                      SolveCase{2, 8, kFullScaleNoise, kFullScaleNoise, 1000},
                      SolveCase{0, 8, kClippedSine, kClippedSine, 1500}, SolveCase{1, 8, kSteps, kTinyNoise, 1500},
                      SolveCase{4, 6, kPeriod47, kPeriod47, 2000}, SolveCase{5, 8, kFullScaleNoise, kPeriod47, 1200},
                      SolveCase{2, 3, kSteps, kSteps, 4000},
                      SolveCase{2, 8, kSilenceThenNoise, kSilenceThenNoise, 300},
                      SolveCase{3, 8, kSilenceThenNoise, kSilenceThenNoise, 300},
                      SolveCase{7, 8, kSilenceThenNoise, kTinyNoise, 300},
                      SolveCase{1, 8, kSilenceThenNoise, kSilenceThenNoise, 300}));

// The rare outcomes really occur in these signals (so the comparison above
// covers them): a solve stopping in a middle column after enough samples, a
// last-column zero pivot whose substitution leaves infinite coefficients and
// predictions of -2^31.
TEST(PredictorSecondTranscription, CoversTheRareOutcomes) {
  ASSERT_TRUE(extended_arithmetic_ready());
  int late = 0, infinite = 0, minimum = 0;
  for (const SolveCase c : {SolveCase{2, 8, kTinyNoise, kTinyNoise, 1500}, SolveCase{2, 8, kPeriod47, kPeriod47, 1200},
                            SolveCase{6, 7, kPeriod5Square, kPeriod5Square, 1500},
                            SolveCase{2, 8, kSilenceThenNoise, kSilenceThenNoise, 300}}) {
    Reference ref(c.format, c.level);
    ref.x[0] = signal(c.left, c.frames, 16, 1);
    const Outcome o = run_both(ref);
    EXPECT_EQ(o.mismatches, 0);
    late += ref.late_stops;
    infinite += ref.infinite_solves;
    minimum += o.min_predictions;
    std::printf("format %d: completed %d, substituted %d, late stops %d, infinite %d, -2^31 predictions %d\n",
                c.format, ref.stop_at[0], ref.substituted, ref.late_stops, ref.infinite_solves, o.min_predictions);
  }
  EXPECT_GT(late, 0);
  EXPECT_GT(infinite, 0);
  EXPECT_GT(minimum, 0);
}
