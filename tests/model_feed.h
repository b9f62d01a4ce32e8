// Drives the global coding state bit by bit the way the bit predictor does and
// calls one model at every bit, so that a model's inputs can be read back.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/coding_state.h"
#include "core/mixer.h"
#include "core/ring_buffer.h"
#include "step/model_step.h"

// Sets the level and sizes the ring as the program does (model_mem x 8).
inline void start_coding_state(int level) {
  compression_level = level;
  fill_count_reciprocal();
  history.set_size(model_mem() * 8);
}

// Advances the coding state by one coded bit.
inline void advance_bit(int bit) {
  last_bit = bit;
  partial_byte = partial_byte * 2 + bit;
  if (partial_byte >= 256) {
    history.at(byte_pos) = U8(partial_byte - 256);
    byte_pos++;
    last_four_bytes = (last_four_bytes << 8) + U32(partial_byte - 256);
    partial_byte = 1;
  }
  bit_pos = (bit_pos + 1) & 7;
}

// Codes whole bytes without calling any model.
inline void code_bytes(const std::string& s) {
  for (unsigned char c : s)
    for (int i = 7; i >= 0; i--) advance_bit((c >> i) & 1);
}

// Codes s byte by byte and updates a model's context state at each byte
// start, as the model would.
template <class Contexts>
void feed_contexts(Contexts& t, const std::string& s) {
  for (char c : s) {
    code_bytes(std::string(1, c));
    t.update();
  }
}
inline std::vector<U32> contexts_of(const U32* c, int n) { return std::vector<U32>(c, c + n); }

// The inputs of one call of a model.
struct ModelCall {
  int bit_pos;
  int byte_pos;
  int result;
  std::vector<int> inputs;
};

class ModelFeed {
 public:
  // model(mixer) adds inputs and returns a value worth recording (or 0).
  explicit ModelFeed(std::function<int(NeuralMixer&)> model) : model_(std::move(model)) {}

  // Codes the byte's eight bits, calling the model after each one.
  void byte(int c) {
    for (int i = 7; i >= 0; i--) {
      advance_bit((c >> i) & 1);
      ModelCall call{bit_pos, byte_pos, model_(*mixer_), {}};
      for (int j = 0; j < mixer_->inputs_added(); j++) call.inputs.push_back(mixer_->input(j));
      mixer_->train();  // nothing selected: only clears the inputs
      calls.push_back(std::move(call));
    }
  }
  void bytes(const std::string& s) {
    for (unsigned char c : s) byte(c);
  }
  void bytes(const std::vector<uint8_t>& s) {
    for (uint8_t c : s) byte(c);
  }
  // The call made at the byte start after byte_pos whole bytes.
  const ModelCall& at_byte_start(int pos) const {
    for (const ModelCall& c : calls)
      if (c.bit_pos == 0 && c.byte_pos == pos) return c;
    static ModelCall none{-1, -1, -1, {}};
    return none;
  }

  std::vector<ModelCall> calls;

 private:
  std::function<int(NeuralMixer&)> model_;
  std::unique_ptr<NeuralMixer> mixer_ = std::make_unique<NeuralMixer>(kMainMixerShape.inputs, 1, 1, 0);
};

// Feeds text to a model that returns nothing and checks that it adds n inputs
// on every bit from the first byte start on (none before: no context is set).
inline void expect_inputs_per_bit(void (*model)(NeuralMixer&), const std::string& text, size_t n) {
  ModelFeed feed([model](NeuralMixer& m) {
    model(m);
    return 0;
  });
  feed.bytes(text);
  for (const ModelCall& c : feed.calls) ASSERT_EQ(c.inputs.size(), c.byte_pos == 0 ? 0u : n);
}

// Fixed pseudo-random bytes for crafted inputs.
inline std::vector<uint8_t> random_bytes(int n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    v[i] = uint8_t(seed >> 23);
  }
  return v;
}
