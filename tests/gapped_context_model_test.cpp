#include <gtest/gtest.h>

#include "model_feed.h"
#include "models/gapped_context_model.h"
#include "models/models.h"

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

// With the last four bytes all 0xFF, contexts 7 to 19 are the 13 masks in
// their order; the others show which bytes they take.
TEST(GappedContextModel, MasksInOrder) {
  start_coding_state(4);
  code_bytes("\x01\x02\x03\x04\x05\x06\xFF\xFF\xFF\xFF");
  U32 c[kGappedContextCount];
  gapped_contexts(200, 0, c);
  EXPECT_EQ(contexts_of(c + 6, 13),
            (std::vector<U32>{0x00F0F0FF, 0x00FF00FF, 0xFF0000FF, 0x00F8F8F8, 0xF8F8F8F8, 0x00F0F0F0, 0xF0F0F0F0,
                              0x00E0E0E0, 0xE0E0E0E0, 0x810000C1, 0xC3CCC38C, 0x0081CC81, 0x00C10081}));
  // b(1..10) = FF FF FF FF 06 05 04 03 02 01.
  EXPECT_EQ(contexts_of(c, 6), (std::vector<U32>{200, 0, 0x06FF, 0x05FF, 0x05FF, 0x03FF}));
  EXPECT_EQ(contexts_of(c + 19, 21),
            (std::vector<U32>{0xFFC8, 0xFFFF, 0xFFFF, 0xFFC8, 0xFFFF, 0x06FF, 0xFFC8, 0x06FF, 0x05FF, 0xFFC8, 0x0506,
                              0x0406, 0x06C8, 0x0405, 0x0305, 0x05C8, 0x0304, 0x0204, 0x04C8, 0x0203, 0x0103}));
}

}  // namespace
