// The audio model driven the way model_step drives it in an "audio" block:
// the call after the header's last bit starts the block, then one call per
// payload bit up to the last one.
#include <gtest/gtest.h>

#include <vector>

#include "core/mixer.h"
#include "core/tables.h"
#include "models/audio_model.h"
#include "models/audio_predictor.h"
#include "models/models.h"
#include "platform/x87_control.h"
#include "step/model_step.h"
#include "tests/audio_sample_oracle.h"
#include "tests/model_feed.h"

namespace {

struct AudioBlockFeed {
  NeuralMixer m{kMainMixerShape};
  std::vector<int> inputs, rows;  // per call
  std::vector<int> byte_of_call;  // payload index of the byte being predicted

  // As in model_step: train with the bit just coded, add inputs, mix.
  void call(int format, int index) {
    m.train();
    audio_model(m, format);
    inputs.push_back(m.inputs_added());
    rows.push_back(m.rows_selected());
    byte_of_call.push_back(index);
    m.mix();
  }
  void run(int format, const std::vector<uint8_t>& payload) {
    for (int i = 7; i >= 0; i--) advance_bit((0x5A >> i) & 1);  // a header byte
    block_byte_count = 0;
    call(format, 0);
    for (size_t n = 0; n < payload.size(); n++) {
      for (int i = 7; i >= 0; i--) {
        advance_bit((payload[n] >> i) & 1);
        if (bit_pos == 0) {
          if (n + 1 == payload.size()) return;  // the block ends: type 0 again
          block_byte_count = int(n + 1);
        }
        call(format, block_byte_count);
      }
    }
  }
};

std::vector<uint8_t> speech(const char* name, size_t bytes) {
  std::vector<uint8_t> p = wav_payload(std::string(ZORVEL_TEST_DATA) + "/audio/" + name);
  p.resize(std::min(p.size(), bytes));
  return p;
}

}  // namespace

struct InputCase {
  int format, level, first, later;
  const char* wav;
};

// Each case is its own test, so its own process: the maps are sized by the
// level of their first call.
class AudioModelInputs : public ::testing::TestWithParam<InputCase> {};

// 7 direct inputs, 60 from the ten hashed contexts after the block's first
// frame, 72 more from the record length model above level 3; five weight
// sets at every bit.
TEST_P(AudioModelInputs, InAndAfterTheFirstFrame) {
  const InputCase& c = GetParam();
  start_coding_state(c.level);
  AudioBlockFeed feed;
  feed.run(c.format, speech(c.wav, 64));
  ASSERT_EQ(feed.inputs.size(), 64u * 8);  // the last bit ends the block
  for (size_t i = 0; i < feed.inputs.size(); i++) {
    ASSERT_EQ(feed.rows[i], 5);
    ASSERT_EQ(feed.inputs[i], feed.byte_of_call[i] < audio_frame_bytes ? c.first : c.later) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioModelInputs,
                         ::testing::Values(InputCase{3, 2, 7, 67, "speech_16_stereo.wav"},
                                           InputCase{0, 3, 7, 67, "speech_8_mono.wav"},
                                           InputCase{1, 4, 79, 139, "speech_8_stereo.wav"},
                                           InputCase{2, 8, 79, 139, "speech_16_mono.wav"}));

struct FramingCase {
  int format, level;
  const char* wav;
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << "format " << c.format << " level " << c.level; }
void PrintTo(const FramingCase& c, std::ostream* os) { *os << "format " << c.format << " level " << c.level; }

class AudioModelFraming : public ::testing::TestWithParam<FramingCase> {};

// Through the model's framing (f, bs, ch) the predictor starts every sample
// of each channel after the first frame, reading the layout of the format,
// and ends exactly where the literal implementation over the same samples ends.
TEST_P(AudioModelFraming, FeedsThePredictorEverySample) {
  ASSERT_TRUE(extended_arithmetic_ready());
  const FramingCase& c = GetParam();
  start_coding_state(c.level);
  std::vector<uint8_t> payload = speech(c.wav, 2400);
  const int channels = 1 + (c.format & 1), width = c.format & 2 ? 2 : 1;
  // The samples by time, and the payload put in the format's layout.
  std::vector<int> x[2];
  for (size_t i = 0; i + width <= payload.size(); i += width) {
    x[(i / width) % channels].push_back(width == 2 ? int(int16_t(payload[i] | payload[i + 1] << 8)) : payload[i] - 128);
    if (c.format >= 6) std::swap(payload[i], payload[i + 1]);
    if (c.format == 4 || c.format == 5) payload[i] ^= 0x80;
  }
  AudioBlockFeed feed;
  feed.run(c.format, payload);
  const int frames = int(x[0].size());
  LiteralPredictor ref(c.format, c.level, x);
  for (int t = 1; t < frames; t++)
    for (int ch = 0; ch < channels; ch++) ref.sample_start(ch, t);
  for (int ch = 0; ch < channels; ch++) {
    EXPECT_EQ(lpc_sample_count[ch], frames - 1);
    for (int age = 0; age < 3; age++) EXPECT_EQ(lpc_predictions[age][ch], ref.pred[age][ch]);
    for (int a = 1; a <= 48; a++) EXPECT_EQ(bits_of(lpc_correlation[ch][a][0]), bits_of(ref.R[ch][a][0])) << a;
  }
  EXPECT_GT(ref.completed, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioModelFraming,
                         ::testing::Values(FramingCase{3, 5, "speech_16_stereo.wav"},
                                           FramingCase{7, 8, "speech_16_stereo.wav"},
                                           FramingCase{0, 6, "speech_8_mono.wav"},
                                           FramingCase{5, 7, "speech_8_stereo.wav"},
                                           FramingCase{6, 4, "speech_16_mono.wav"}));

namespace {

// Predictor state and the last three bytes (back(3), back(2), back(1)).
void set_state(int format, int ch, int p0, int p1, int p2, std::vector<int> s, int side, int ex,
               std::vector<uint8_t> last3) {
  history.set_size(1 << 16);
  byte_pos = 1000;
  audio_block_start(format);
  lpc_predictions[0][ch] = p0;
  lpc_predictions[1][ch] = p1;
  lpc_predictions[2][ch] = p2;
  for (int j = 0; j < 5; j++) recent_samples[j] = s[j];
  audio_side_sample = side;
  audio_extrapolation = ex;
  for (int i = 0; i < 3; i++) history.at(byte_pos - 3 + i) = last3[i];
}

}  // namespace

// The high byte of a little-endian sample (f = 1): c1 is the sample's own
// low byte; the direct contexts are worked out by hand from their formulas.
TEST(AudioContexts, HighByteOfALittleEndianSample) {
  set_state(3, 0, 1200, 1100, 1000, {1150, 1050, 950, 850, 750}, -300, -250, {0x56, 0x12, 0x34});
  AudioContexts c = audio_contexts(1, 1, 0);
  // s1 - c1 + p0 = 2298; 2 s1 - s2 - c1 + p0 = 2398; 3 s1 - 3 s2 + s3 - c1 =
  // 1198; s1 + side - c1 + 2 p0 = 3198; 4 s1 - 6 s2 + 4 s3 - s4 - c1 = 1198;
  // 5 s1 - 10 s2 + 10 s3 - 5 s4 + s5 - c1 + p0 = 2398.
  const int direct[7] = {1, 2298 >> 9, 2398 >> 8, 1198 >> 7, 3198 >> 10, 1198 >> 7, 2398 >> 9};
  for (int i = 0; i < 7; i++) EXPECT_EQ(c.direct[i], direct[i]) << i;
  const U32 none = 0xFFFFFFFF;
  EXPECT_EQ(c.hashed[0], hash5(17, 1198 >> 8));
  EXPECT_EQ(c.hashed[1], hash5(18, 1148 >> 8));
  EXPECT_EQ(c.hashed[2], hash5(19, (1148 + 100 - 1050 + 1000) >> 8));
  EXPECT_EQ(c.hashed[3], hash5(20, 1148 >> 8, 100 >> 9));
  EXPECT_EQ(c.hashed[4], hash5(21, 0));
  EXPECT_EQ(c.hashed[5], hash5(22, 0x34));
  EXPECT_EQ(c.hashed[6], hash5(23, 0, 0x12, 0));
  EXPECT_EQ(c.hashed[7], hash5(24, 1150 >> 8));
  EXPECT_EQ(c.hashed[8], hash5(25, 1250 >> 8, none));
  EXPECT_EQ(c.hashed[9], hash5(26, 1200 >> 8));
  // Negative sums shift arithmetically: -3902 >> 9 = -8, row 248.
  set_state(3, 0, -5000, 1100, 1000, {1150, 1050, 950, 850, 750}, -300, -250, {0x56, 0x12, 0x34});
  EXPECT_EQ(audio_contexts(1, 1, 0).direct[1], 248);
}

// The low byte of a 16-bit sample (a right sample start, f = 2): low-byte
// set, and all seven direct contexts 0.
TEST(AudioContexts, LowByteOfASixteenBitSample) {
  set_state(3, 1, 0x1234, 0x1200, 0x1100, {0x1210, 0x1100, 0, 0, 0}, 7, -250, {0x56, 0x12, 0x34});
  AudioContexts c = audio_contexts(2, 0, 1);
  for (int i = 0; i < 7; i++) EXPECT_EQ(c.direct[i], 0) << i;
  EXPECT_EQ(c.hashed[0], hash5(33, 0x34));
  EXPECT_EQ(c.hashed[1], hash5(34, 0x34, ((0x10 + 0x0) >> 1) & 0xFF));
  EXPECT_EQ(c.hashed[3], hash5(36, 0x34, 0x12 >> 3, 0x56));
  EXPECT_EQ(c.hashed[4], hash5(37, (0x1210 + 0x34) & 0xFF));
  EXPECT_EQ(c.hashed[9], hash5(42, 0x06));
  // Big-endian: the first byte of a sample is the high one.
  set_state(7, 1, 0x1234, 0x1200, 0x1100, {0x1210, 0x1100, 0, 0, 0}, 7, -250, {0x56, 0x12, 0x34});
  EXPECT_EQ(audio_contexts(2, 0, 1).hashed[5], hash5(38, 0x34));
  EXPECT_EQ(audio_contexts(2, 0, 1).direct[0], 2);
  EXPECT_EQ(audio_contexts(3, 1, 1).direct[0], 0);
}

// 8-bit signed samples: c1 and c2 are the signed values of the last two
// bytes, c3 stays the plain byte; every byte counts as a high byte.
TEST(AudioContexts, SignedEightBitBytes) {
  set_state(5, 0, 3, 2, 1, {4, 3, 2, 1, 0}, 0, 5, {0xAB, 0xF0, 0x10});
  AudioContexts c = audio_contexts(1, 0, 1);
  EXPECT_EQ(c.hashed[3], hash5(20, 16, U32(-2), 0xAB));
  EXPECT_EQ(c.hashed[6], hash5(23, 16, U32(-16)));
  EXPECT_EQ(c.direct[0], 1);
  // Unsigned 8-bit: 0x10 reads -112.
  set_state(1, 0, 3, 2, 1, {4, 3, 2, 1, 0}, 0, 5, {0xAB, 0xF0, 0x10});
  EXPECT_EQ(audio_contexts(1, 0, 1).hashed[5], hash5(22, U32(-112)));
}

// The frame bit counter carries over to the next audio block and is taken
// modulo the new frame only by the increment: 16 after a 16-bit stereo block
// becomes 0 at the first bit of an 8-bit mono block.
TEST(AudioModel, BitCounterCarriesOverBlocks) {
  start_coding_state(2);
  AudioBlockFeed feed;
  feed.run(3, speech("speech_16_stereo.wav", 2));
  EXPECT_EQ(audio_frame_bit_counter(), 16);
  feed.run(0, speech("speech_8_mono.wav", 3));
  EXPECT_EQ(audio_frame_bit_counter(), 23 % 8);
}

// The audio model's five weight-set selections at every bit, worked out from
// the frame bit counter's definition, across blocks of different formats.
namespace {

struct Bit {
  int rows[5];
  int inputs;
  int partial;
};

// Drives one audio block as model_step does: the call after the header's
// last bit starts the block, then one call per payload bit but the last.
void run_block(NeuralMixer& m, int format, const std::vector<uint8_t>& payload, std::vector<Bit>& out) {
  auto call = [&] {
    m.train();
    audio_model(m, format);
    Bit b{};
    for (int i = 0; i < 5; i++) b.rows[i] = m.selected_row(i);
    b.inputs = m.inputs_added();
    b.partial = partial_byte;
    out.push_back(b);
    m.mix();
  };
  for (int i = 7; i >= 0; i--) advance_bit((0x06 >> i) & 1);
  block_byte_count = 0;
  call();
  for (size_t n = 0; n < payload.size(); n++)
    for (int i = 7; i >= 0; i--) {
      advance_bit((payload[n] >> i) & 1);
      if (bit_pos == 0) {
        if (n + 1 == payload.size()) return;
        block_byte_count = int(n + 1);
      }
      call();
    }
}

std::vector<uint8_t> bytes(int n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; i++) v[i] = uint8_t((seed += 0x9E3779B9u) >> 24);
  return v;
}

}  // namespace

// Counter c runs 1, 2, ... from the first bit of the run's first audio block
// and wraps at the frame's bit count; the rows are (3, 8), (c mod bits < 8,
// 2), (c mod bits, bits), (c, frame bits), (partial_byte, 256), each range
// after the last. A second block of another format goes on from the old
// counter and wraps it only at its next increment.
TEST(AudioModel, FiveSelectionsFollowTheFrameBitCounter) {
  ASSERT_TRUE(extended_arithmetic_ready());
  start_coding_state(2);
  NeuralMixer m(kMainMixerShape);
  struct Block {
    int format, bits, frame;
    std::vector<uint8_t> payload;
  };
  const Block blocks[] = {{3, 16, 4, bytes(41, 1)}, {0, 8, 1, bytes(9, 2)}, {6, 16, 2, bytes(13, 3)}};
  int counter = 0;
  for (const Block& b : blocks) {
    std::vector<Bit> bits;
    run_block(m, b.format, b.payload, bits);
    ASSERT_EQ(bits.size(), b.payload.size() * 8);
    for (size_t i = 0; i < bits.size(); i++) {
      counter += 1;
      if (counter >= b.frame * 8) counter = 0;
      const int in_sample = counter % b.bits;
      const int expect[5] = {3, 8 + (in_sample < 8), 10 + in_sample, 10 + b.bits + counter,
                             10 + b.bits + 8 * b.frame + bits[i].partial};
      for (int k = 0; k < 5; k++) ASSERT_EQ(bits[i].rows[k], expect[k]) << "format " << b.format << " bit " << i;
    }
  }
}
