// A literal implementation of the audio predictor, step by step in the order
// the format defines, with no shortcuts: the fast predictor must equal it bit
// for bit. It reads samples from per-channel arrays by their time
// index, independently of the byte-level readers.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct LiteralPredictor {
  int own, cross, level;
  bool stereo;
  int pre;                    // the value that the zero bytes before the block read as
  const std::vector<int>* x;  // x[ch][t]: sample t of channel ch
  double R[2][49][49] = {};
  double L[49][49] = {};
  int n[2] = {}, solves[2] = {}, pred[3][2] = {};
  int completed = 0, stopped = 0;

  LiteralPredictor(int format, int lvl, const std::vector<int>* samples)
      : own(format & 1 ? 36 : 48),
        cross(format & 1 ? 12 : 0),
        level(lvl),
        stereo(format & 1),
        pre(format == 0 || format == 1 ? -128 : 0),
        x(samples) {
    for (int ch = 0; ch < 2; ch++) R[ch][1][0] = 1.0;
  }

  static double D(long double v) { return double(v); }
  static void accumulate(double& e, int p) {
    e = D((long double)e * (long double)0.996);
    e = D((long double)e + (long double)p);
  }
  // Channel ch starts sample t: samples before t of ch, and for channel 1
  // the sample t of channel 0, are complete.
  int sb(int ch, int t, int i) const { return t - i < 0 ? pre : x[ch][t - i]; }
  int so(int ch, int t, int i) const {
    int k = ch == 0 ? t - i : t - i + 1;
    return k < 0 ? pre : x[1 - ch][k];
  }

  void sample_start(int ch, int t) {
    double(*r)[49] = R[ch];
    const int nn = n[ch];
    const int s = sb(ch, t, 1);
    for (int l = 0; l <= std::min(nn - 1, own); l++) accumulate(r[0][l], s * sb(ch, t, l + 1));
    for (int l = 1; l <= std::min(nn, cross); l++) accumulate(r[0][own + l], s * so(ch, t, l + 1));
    if (stereo) {
      const int y = so(ch, t, 2);
      for (int l = 1; l <= std::min(nn, cross); l++) accumulate(r[own + 1][own + l], so(ch, t, l + 1) * y);
      for (int l = 1; l <= std::min(nn - 1, own); l++) accumulate(r[l][own + 1], sb(ch, t, l + 1) * y);
    }
    solves[ch] += 1;
    if (solves[ch] == 256 >> level) {
      solve(ch, t, nn);
      solves[ch] = 0;
    }
    long double acc = 0;
    for (int a = 1; a <= 48; a++)
      acc = acc + (long double)r[a][0] * (long double)(a <= own ? sb(ch, t, a) : so(ch, t, a - own));
    pred[2][ch] = pred[1][ch];
    pred[1][ch] = pred[0][ch];
    const double v = std::floor(D(acc));
    pred[0][ch] = v >= -2147483648.0 && v <= 2147483647.0 ? int(v) : INT32_MIN;
    n[ch] += 1;
  }

  int v(int ch, int t, int a) const { return a <= own ? sb(ch, t, a) : so(ch, t, a - own); }

  void solve(int ch, int t, int nn) {
    double(*r)[49] = R[ch];
    const long double k = 1.0040160642570282;
    for (int l = 1; l <= 48; l++) {
      if (stereo && l == own + 1) continue;
      for (int m = l; m <= 48; m++) {
        if (stereo && m == own + 1) continue;
        r[l][m] = D(((long double)r[l - 1][m - 1] - (long double)(v(ch, t, l) * v(ch, t, m))) * k);
      }
    }
    bool all = true;
    for (int i = 1; i <= 48 && all; i++) {
      long double acc = r[i][i];
      for (int q = 1; q <= i - 1; q++) acc = acc - (long double)L[i][q] * (long double)L[i][q];
      const double xi = std::floor(D(acc + 0.5L));
      const long double rr = 1.0L / (long double)xi;
      if (rr <= 0 || rr != rr) {
        all = false;
        break;
      }
      L[i][i] = D(sqrtl((long double)D(rr)));
      for (int j = i + 1; j <= 48; j++) {
        acc = r[i][j];
        for (int q = 1; q <= i - 1; q++) acc = acc - (long double)L[j][q] * (long double)L[i][q];
        const double y = std::floor(D(acc + 0.5L));
        L[j][i] = D((long double)y * (long double)L[i][i]);
      }
    }
    if (!(all && nn > own + 1)) {
      stopped += !all;
      return;
    }
    completed++;
    for (int l = 1; l <= 48; l++) {
      r[l][0] = r[0][l];
      for (int q = 1; q <= l - 1; q++) r[l][0] = D((long double)r[l][0] - (long double)L[l][q] * (long double)r[q][0]);
      r[l][0] = D((long double)r[l][0] * (long double)L[l][l]);
    }
    for (int l = 48; l >= 1; l--) {
      for (int q = l + 1; q <= 48; q++) r[l][0] = D((long double)r[l][0] - (long double)L[q][l] * (long double)r[q][0]);
      r[l][0] = D((long double)r[l][0] * (long double)L[l][l]);
    }
  }
};

// The data chunk of a WAV file written by sox (header of 44 bytes).
inline std::vector<uint8_t> wav_payload(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.size() > 44 ? std::vector<uint8_t>(bytes.begin() + 44, bytes.end()) : std::vector<uint8_t>();
}

inline uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
