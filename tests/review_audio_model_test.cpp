// The audio model's five weight-set selections at every bit, worked out from
// the frame bit counter's definition, across blocks of different formats.
#include <gtest/gtest.h>

#include <vector>

#include "core/mixer.h"
#include "models/audio_model.h"
#include "models/audio_predictor.h"
#include "models/models.h"
#include "platform/x87_control.h"
#include "tests/model_feed.h"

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
TEST(ReviewAudioModel, FiveSelectionsFollowTheFrameBitCounter) {
  ASSERT_TRUE(extended_arithmetic_ready());
  start_coding_state(2);
  NeuralMixer m(825, 3095, 7, 128);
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
