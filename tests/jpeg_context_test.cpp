// The JPEG model's contexts and mixing: the code and refiner contexts, and
// the tables it creates, in the sizes the resource monitor counts.
#include <gtest/gtest.h>

#include <array>

#include "core/adaptive.h"
#include "core/tables.h"
#include "jpeg_feed.h"

namespace {

TEST(JpegContext, CodeContext) {
  struct Case {
    int length;
    U32 value;
    int z, comp;
    U32 expected;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 7},            // the start of a DC code of the first component
      {0, 0, 5, 1, 4},            // an AC code of another component
      {3, 5, 1, 0, 32 | 20 | 1},  // three bits 101 read
      {16, 0xFFFF, 0, 2, 0x40000u | 0x3FFFCu | 2},
      {30, 1, 9, 0, 1u | 4u | 1u},  // the shift wraps at 32
  };
  for (const Case& c : cases) EXPECT_EQ(jpeg_code_context(c.length, c.value, c.z, c.comp), c.expected) << c.length;
  // The second refiner's context at that DC start of component 0, z = 0.
  EXPECT_EQ((0 << 8) | int(jpeg_code_context(0, 0, 0, 0) & 0xFF), 7);
}

TEST(JpegContext, PredictionBitsOfTheFirstRefiner) {
  EXPECT_EQ(jpeg_prediction_bits(-2), 31744);  // (2 - 4) & 63 = 62
  EXPECT_EQ(jpeg_prediction_bits(4), 0);
  EXPECT_EQ(jpeg_prediction_bits(0), 0);
  EXPECT_EQ(jpeg_prediction_bits(1), 61 << 9);
  EXPECT_EQ(jpeg_prediction_bits(-70), 2 << 9);
  // Together with the 9 code-context bits the context stays below 0x8000.
  for (int p = -1000; p <= 1000; p++) EXPECT_LT(jpeg_prediction_bits(p) | 0x1FF, 0x8000);
}

TEST(JpegContext, CountedBytesOfWhatTheModelCreates) {
  start_coding_state(1);
  JpegFeed feed;
  int64_t start = resource_monitor.in_use;
  feed.bit(0);  // the first call creates the arrays of the parse and decoder
  const int64_t first_call = resource_monitor.in_use - start;
  for (int i = 0; i < 7; i++) feed.bit(0);
  const int64_t parse_bytes = 8 * 4 + 128 * 12 + 2048 + 10 * 4 + 4 * 4  // DHT positions .. DC predictions
                              + 0x20000 + 0x20000 * 4                   // the two coefficient rings
                              + 7 * 4 + 8 * 4 + 8 * 4 + 10 * 4 + 4 * 4 + 64 * 4 + 256 + 10 * 4;
  EXPECT_EQ(first_call, parse_bytes);

  int64_t mixer_bytes;
  {
    const int64_t before = resource_monitor.in_use;
    NeuralMixer m(kJpegInnerMixerShape);
    mixer_bytes = resource_monitor.in_use - before;
  }
  Bytes h = soi_app0();
  Bytes t{0};
  for (int i = 0; i < 16; i++) t.push_back(i == 1 ? 1 : 0);
  t.push_back(0);
  segment(h, 0xC4, t);
  const Bytes f = sof0(8, 8, {{1, 0x11, 0}});
  h.insert(h.end(), f.begin(), f.end());
  Bytes s = sos({{1, 0}});
  // Up to the SOS's component count: nothing modelled yet.
  feed.bytes(Bytes(h.begin(), h.end()));
  feed.bytes(Bytes(s.begin(), s.begin() + 4));
  start = resource_monitor.in_use;
  feed.byte(s[4]);  // accepted here: the modelling step runs from this byte start on
  EXPECT_EQ(jpeg_model_state().state, 2);
  EXPECT_EQ(feed.last.result, 1);
  EXPECT_EQ(feed.last.inputs, 2);
  const int64_t model_bytes = int64_t(model_mem()) * 9 + 64  // the slot hash, aligned
                              + 28 * 4 + 28 * 4              // context hashes and state offsets
                              + 28 * 256 * 4                 // the 28 state tables
                              + mixer_bytes + 24 * 0x8000 * 4 + 24 * 0x10000 * 4;
  EXPECT_EQ(resource_monitor.in_use - start, model_bytes);
}

// The JPEG model's 28 hashed contexts and its own mixer's weight sets while a
// real photo's scan is coded: the contexts are looked up at the start of every
// code and after every third bit of it, each hash built from the decoder state
// with the salt and arguments of its row; the inner mixer gets the bias and 28
// inputs and selects (first column, 2), (position, 256), (code & 0x1FF, 512);
// the two refiners train their contexts and their counts stop at 1023 and 255.
constexpr U32 kNone = 0xFFFFFFFF;

std::array<U32, 28> expected_contexts(const JpegState& s) {
  const int* P = s.predictions.ptr();
  const int* N = s.neighbour_coefs.ptr();
  const int S0 = s.size_sums[0], S2 = s.size_sums[2], Y = s.symbol_history;
  const int z = s.mcu_pos & 63, zc = kZigzagCol[z], zr = kZigzagRow[z];
  const int comp = s.block_component[s.mcu_pos >> 6];
  const U32 pc = U32(comp * 64 + z);
  const U32 cc = jpeg_code_context(s.code_length, s.code_value, z, comp);
  JpegState& m = const_cast<JpegState&>(s);
  const U32 ia = m.coef_info.at(int(s.coef_count - U32(s.mcu_size * s.mcus_per_row)));
  const U32 ib = m.coef_info.at(int(s.coef_count - U32(s.block_back_distance[s.mcu_pos >> 6])));
  const U32 col = U32(s.mcu_column);
  auto u = [](int x) { return U32(x); };
  return {
      hash5(1, cc, pc, u(P[2]), u(S2 >> 6)),
      hash5(2, cc, pc, u(P[0]), u(S2 >> 6)),
      hash5(3, cc, pc, u(P[1]), u(S2 >> 6)),
      hash5(4, cc, u(Y), u(P[2]), kNone),
      hash5(5, cc, u(Y), u(P[0]), kNone),
      hash5(6, cc, u(Y), u(P[1]), kNone),
      hash5(7, cc, u(P[2]), u(P[0]), kNone),
      hash5(8, cc, ia, u(P[3]), kNone),
      hash5(9, cc, ib, u(P[3]), kNone),
      hash5(10, cc, u(N[0]), u(N[1]), u(P[1])),
      hash5(11, cc, u(N[0]), u(N[1]), u(z)),
      hash5(12, cc, u(zc), u(N[0]), u(N[2] / 3)),
      hash5(13, cc, u(zr), u(N[1]), u(N[3] / 3)),
      hash5(14, cc, u(s.mcu_pos >> 1), kNone, kNone),
      hash5(15, cc, u(z), col >> 1, kNone),
      hash5(16, cc, col >> 3, u(N[0]) + (u(N[2] / 4) << 8), u(N[1]) + (u(N[3] / 4) << 8)),
      hash5(17, cc, u(S0 >> 3), u(z), kNone),
      hash5(18, cc, u(Y), u(z), kNone),
      hash5(19, cc, u(s.mcu_pos >> 3), u(S2 >> 5), u(P[3])),
      hash5(20, cc, u(N[0] / 4), u(N[1] / 4), u(P[5])),
      hash5(21, cc, ia, u(P[6]), kNone),
      hash5(22, cc, ib, u(P[4]), kNone),
      hash5(23, cc, u(P[2]), kNone, kNone),
      hash5(23, cc, u(P[0]), kNone, kNone),
      hash5(23, cc, u(P[1]), kNone, kNone),
      hash5(24, cc, u(zr), u(N[1]), u(P[6])),
      hash5(25, cc, u(zc), u(N[0]), u(P[4])),
      hash5(26, cc, u(N[0]), u(N[1]), u(P[3])),
  };
}

TEST(JpegContext, ContextsAndInnerSelectionsThroughARealScan) {
  start_coding_state(1);
  JpegState& s = jpeg_model_state();
  JpegFeed feed;
  const Bytes f = read_jpeg_fixture("photo_420.jpg");
  std::array<U32, 28> last{};
  long lookups = 0, kept = 0, full_steps = 0, bad_contexts = 0, bad_rows = 0;
  for (size_t i = 0; i + 1 < f.size(); i++) {
    for (int k = 7; k >= 0; k--) {
      feed.bit((f[i] >> k) & 1);
      if (feed.last.result == 0 || feed.last.inputs != 2) continue;  // not the full step
      full_steps++;
      const U32* got = jpeg_context_hashes();
      ASSERT_NE(got, nullptr);
      std::array<U32, 28> now;
      std::copy(got, got + 28, now.begin());
      if (s.code_length % 3 == 0) {
        lookups++;
        bad_contexts += now != expected_contexts(s);
      } else {
        kept++;
        bad_contexts += now != last;  // no lookup inside the three bits
      }
      last = now;
      const NeuralMixer* inner = jpeg_inner_mixer();
      const int z = s.mcu_pos & 63, comp = s.block_component[s.mcu_pos >> 6];
      const U32 cc = jpeg_code_context(s.code_length, s.code_value, z, comp);
      const std::array<int, 3> rows{s.mcu_column == 0 ? 1 : 0, 2 + comp * 64 + z, 2 + 256 + int(cc & 0x1FF)};
      bad_rows += inner->rows_selected() != 3 || inner->inputs_added() != 32 || inner->selected_row(0) != rows[0] ||
                  inner->selected_row(1) != rows[1] || inner->selected_row(2) != rows[2];
      // The bias comes first, then the 28 predictions, then zero padding.
      bad_rows += inner->input(0) != 128 || inner->input(29) != 0;
    }
  }
  EXPECT_EQ(s.state, 2);
  EXPECT_GT(lookups, 10000);
  EXPECT_GT(kept, 10000);
  EXPECT_EQ(full_steps, lookups + kept);
  EXPECT_EQ(bad_contexts, 0);
  EXPECT_EQ(bad_rows, 0);
}

// The 24 bins of one refiner context.
std::array<U32, 24> bins(const CountedRefiner* r, int cx) {
  std::array<U32, 24> b;
  for (int i = 0; i < 24; i++) b[i] = r->entry(24 * cx + i);
  return b;
}

// The refiners' contexts: each full step trains a bin of the context that
// the previous full step chose, (code & 0x1FF) | prediction bits for the
// first and (position << 8) | (code & 0xFF) for the second; their counts
// stop at the limits 1023 and 255.
TEST(JpegContext, RefinerContextsAndLimits) {
  start_coding_state(1);
  JpegState& s = jpeg_model_state();
  JpegFeed feed;
  const Bytes one = read_jpeg_fixture("photo_420.jpg");
  const Bytes f = cat({one, one, one});  // enough to bring counts to the limits
  int cx[2] = {-1, -1};
  std::array<U32, 24> before[2];
  long checks = 0, untrained[2] = {0, 0};
  for (size_t i = 0; i < f.size(); i++) {
    for (int k = 7; k >= 0; k--) {
      feed.bit((f[i] >> k) & 1);
      if (feed.last.result == 0 || feed.last.inputs != 2) continue;
      const CountedRefiner* r[2] = {jpeg_refiner(1), jpeg_refiner(2)};
      if (cx[0] >= 0) {
        checks++;
        for (int j = 0; j < 2; j++) untrained[j] += bins(r[j], cx[j]) == before[j];
      }
      const int z = s.mcu_pos & 63, comp = s.block_component[s.mcu_pos >> 6];
      const U32 cc = jpeg_code_context(s.code_length, s.code_value, z, comp);
      cx[0] = int(cc & 0x1FF) | jpeg_prediction_bits(s.predictions[1]);
      cx[1] = (comp * 64 + z) << 8 | int(cc & 0xFF);
      for (int j = 0; j < 2; j++) before[j] = bins(r[j], cx[j]);
    }
  }
  EXPECT_GT(checks, 20000);
  EXPECT_LT(untrained[0] * 100, checks);
  EXPECT_LT(untrained[1] * 100, checks);
  int most[2] = {0, 0};
  for (int j = 0; j < 2; j++)
    for (int e = 0; e < 24 * (j == 0 ? 0x8000 : 0x10000); e++)
      most[j] = std::max(most[j], int(jpeg_refiner(j + 1)->entry(e) & 1023));
  EXPECT_GT(most[0], 255);
  EXPECT_LE(most[0], 1023);
  EXPECT_EQ(most[1], 255);
}

}  // namespace
