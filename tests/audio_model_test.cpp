// The audio model driven the way model_step drives it in an "audio" block:
// the call after the header's last bit starts the block, then one call per
// payload bit up to the last one.
#include <gtest/gtest.h>

#include "models/audio_predictor.h"
#include "models/models.h"
#include "platform/x87_control.h"
#include "tests/audio_sample_oracle.h"
#include "tests/model_feed.h"

namespace {

struct AudioBlockFeed {
  NeuralMixer m{825, 3095, 7, 128};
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
// and ends exactly where the literal reading over the same samples ends.
TEST_P(AudioModelFraming, FeedsThePredictorEverySample) {
  ASSERT_TRUE(extended_arithmetic_ready());
  const FramingCase& c = GetParam();
  start_coding_state(c.level);
  std::vector<uint8_t> payload = speech(c.wav, 2400);
  const int channels = 1 + (c.format & 1), width = c.format & 2 ? 2 : 1;
  // The samples by time, and the payload put in the format's layout.
  std::vector<int> x[2];
  for (size_t i = 0; i + width <= payload.size(); i += width) {
    x[(i / width) % channels].push_back(width == 2 ? int(int16_t(payload[i] | payload[i + 1] << 8))
                                                   : payload[i] - 128);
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
