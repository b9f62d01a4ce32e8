// The JPEG model's contexts and mixing: the code and refiner contexts, and
// the tables it creates, in the sizes the resource monitor counts.
#include <gtest/gtest.h>

#include "core/adaptive.h"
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
      {0, 0, 0, 0, 7},                // the start of a DC code of the first component
      {0, 0, 5, 1, 4},                // an AC code of another component
      {3, 5, 1, 0, 32 | 20 | 1},      // three bits 101 read
      {16, 0xFFFF, 0, 2, 0x40000u | 0x3FFFCu | 2},
      {30, 1, 9, 0, 1u | 4u | 1u},    // the shift wraps at 32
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
                              + 28 * 4 + 28 * 4             // context hashes and state offsets
                              + 28 * 256 * 4                // the 28 state tables
                              + mixer_bytes + 24 * 0x8000 * 4 + 24 * 0x10000 * 4;
  EXPECT_EQ(resource_monitor.in_use - start, model_bytes);
}

}  // namespace
