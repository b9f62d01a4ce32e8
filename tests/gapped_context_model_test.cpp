#include <gtest/gtest.h>

#include "models/gapped_context_model.h"
#include "models/models.h"
#include "model_feed.h"

namespace {

// After "0123456789": b(1) = '9' ... b(10) = '0', last_four_bytes = "6789".
TEST(GappedContextModel, Contexts) {
  start_coding_state(4);
  code_bytes("0123456789");
  U32 c[kGappedContextCount];
  gapped_contexts(37, 9, c);
  auto b = [](int i) { return U32('0' + 10 - i); };
  const U32 f = 0x36373839;
  // The two arguments as they are: the order count unreduced (0..9).
  EXPECT_EQ(c[0], 37u);
  EXPECT_EQ(c[1], 9u);
  EXPECT_EQ(c[2], b(1) | b(5) << 8);
  EXPECT_EQ(c[3], b(1) | b(6) << 8);
  EXPECT_EQ(c[4], b(3) | b(6) << 8);
  EXPECT_EQ(c[5], b(4) | b(8) << 8);
  EXPECT_EQ(c[6], f & 0x00F0F0FFu);
  EXPECT_EQ(c[10], f & 0xF8F8F8F8u);
  EXPECT_EQ(c[15], 0x00000001u);  // 0x810000C1
  EXPECT_EQ(c[18], 0x00010001u);  // 0x00C10081
  for (int i = 1; i <= 7; i++) {
    EXPECT_EQ(c[19 + 3 * (i - 1)], 37u | b(i) << 8);
    EXPECT_EQ(c[20 + 3 * (i - 1)], b(i + 1) | b(i + 2) << 8);
    EXPECT_EQ(c[21 + 3 * (i - 1)], b(i + 1) | b(i + 3) << 8);
  }
  EXPECT_EQ(c[39], U32('2' | '0' << 8));  // reaches back(10)
}

TEST(GappedContextModel, AddsTwoHundredFortyInputs) {
  start_coding_state(4);
  ModelFeed f([](NeuralMixer& m) {
    gapped_context_model(m, 3, 2);
    return 0;
  });
  f.bytes("gapped contexts skip bytes");
  for (const ModelCall& c : f.calls) ASSERT_EQ(c.inputs.size(), c.byte_pos == 0 ? 0u : 240u);
}

}  // namespace
