#include "models/x86_code_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "core/mixer.h"
#include "core/ring_buffer.h"
#include "models/models.h"
#include "step/arithmetic_coder.h"
#include "step/model_step.h"

namespace {

// Puts bytes into the history ring as if just coded, the last one newest
// (so back(1) is bytes.back()).
void set_history(const std::vector<int>& bytes) {
  history.set_size(1 << 16);
  byte_pos = 1000;
  for (int b : bytes) history.at(byte_pos++) = U8(b);
}

}  // namespace

TEST(X86Model, PrefixKinds) {
  // Only 0x0F (the two-byte opcode escape), 0x66 and 0x67 are prefix kinds;
  // lock, rep and segment overrides count as 0.
  const int values[][2] = {{0x0F, 1}, {0x66, 2}, {0x67, 3}, {0xF0, 0}, {0xF2, 0},
                           {0xF3, 0}, {0x2E, 0}, {0x64, 0}, {0x00, 0}, {0xFF, 0}};
  for (auto& v : values) {
    set_history({v[0]});
    EXPECT_EQ(x86_prefix_kind(1), v[1]) << v[0];
  }
}

// history, newest last: ... b(5)=0x8B b(4)=0x67 b(3)=0x0F b(2)=0x84 b(1)=0x66
TEST(X86Model, ContextFieldsByDistance) {
  set_history({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x8B, 0x67, 0x0F, 0xC4, 0x66});
  // K(1) = 2 (0x66), K(2) = 0 (0xC4), K(3) = 1 (0x0F), K(4) = 3 (0x67).
  EXPECT_EQ(x86_context(0, 0x5A), 0x5A << 20);
  EXPECT_EQ(x86_context(1, 0), 4 * 2);
  EXPECT_EQ(x86_context(2, 0), 4 * 0 + 2);
  EXPECT_EQ(x86_context(3, 0), (4 * 1 + 0) | 0x66 << 4);
  EXPECT_EQ(x86_context(4, 0), (4 * 3 + 1) | 0xC4 << 4 | (0x66 & 0xC7) << 12);
  EXPECT_EQ(x86_context(5, 0), (4 * 0 + 3) | 0x0F << 4 | (0xC4 & 0xC7) << 12);
  EXPECT_EQ(x86_context(8, 0x66), (4 * 0 + 0) | 0x99 << 4 | (0x8B & 0xC7) << 12 | 0x66 << 20);
  EXPECT_EQ(x86_context(14, 0xFF), 0x33 << 4 | (0x44 & 0xC7) << 12 | 0xFF << 20);
  // Without 0x0F, 0x66 or 0x67 in the last two bytes the first two contexts are 0.
  set_history({0xE8, 0x90, 0x90});
  EXPECT_EQ(x86_context(1, 0), 0);
  EXPECT_EQ(x86_context(2, 0), 0);
}

// 14 contexts, 6 inputs each, at every bit once a byte start has set them;
// no input before the first byte start.
TEST(X86Model, AddsEightyFourInputsPerBit) {
  compression_level = 4;
  set_history({1, 2, 3});
  NeuralMixer m(1024, 1, 1, 0);
  bit_pos = 3;
  partial_byte = 0x9;
  x86_code_model(m);
  EXPECT_EQ(m.inputs_added(), 0);
  m.mix();
  for (int k = 0; k < 16; k++) {
    bit_pos = k & 7;
    partial_byte = (0x100 | 0x5A) >> (8 - bit_pos);
    last_bit = k & 1;
    x86_code_model(m);
    EXPECT_EQ(m.inputs_added(), 84) << k;
    m.mix();
    m.train();
    if (bit_pos == 7) history.at(byte_pos++) = 0x5A;
  }
}

namespace {

struct InputCounts {
  int in_default, at_begin, in_exe;
};

// Codes a "default" block and then an "exe" block of a few bytes each at the
// given level: the inputs model_step added in the middle of the first, for
// the first bit of the second's payload (its begin field) and later in it.
InputCounts inputs_in_default_and_exe(int level) {
  compression_level = level;
  history.set_size(model_mem() * 8);
  FILE* f = tmpfile();
  ArithmeticCoder coder(CoderMode::compress, f);
  auto header = [&](int type, int len) {
    coder.compress_byte(type);
    for (int s = 24; s >= 0; s -= 8) coder.compress_byte(len >> s);
  };
  header(0, 8);
  for (int j = 0; j < 4; j++) coder.compress_byte(0xE8);
  int in_default = model_step_inputs_added();
  for (int j = 0; j < 4; j++) coder.compress_byte(0);
  header(7, 12);
  int at_begin = model_step_inputs_added();
  for (int j = 0; j < 8; j++) coder.compress_byte(0x90 + j);
  int in_exe = model_step_inputs_added();
  fclose(f);
  return {in_default, at_begin, in_exe};
}

}  // namespace

// The 4 begin bytes are payload of the "exe" block and modelled as such.
TEST(X86Model, JoinsTheGeneralPathInExeBlocksFromLevel4) {
  InputCounts n = inputs_in_default_and_exe(4);
  EXPECT_EQ(n.at_begin - n.in_default, 84);
  EXPECT_EQ(n.in_exe - n.in_default, 84);
}

TEST(X86Model, DoesNotRunBelowLevel4) {
  InputCounts n = inputs_in_default_and_exe(3);
  EXPECT_EQ(n.at_begin, n.in_default);
  EXPECT_EQ(n.in_exe, n.in_default);
}
