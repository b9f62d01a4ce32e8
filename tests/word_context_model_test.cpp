#include <gtest/gtest.h>

#include "models/models.h"
#include "models/word_context_model.h"
#include "model_feed.h"

namespace {

// Codes s byte by byte, updating the contexts at each byte start.
void feed(WordContexts& w, const std::string& s) {
  for (char c : s) {
    code_bytes(std::string(1, c));
    w.update();
  }
}
// Context number i as the model lists them (1-based).
U32 ctx(const WordContexts& w, int i) { return w.context[i - 1]; }

TEST(WordModel, WordHashesShiftOnceWhenAWordEnds) {
  start_coding_state(4);
  WordContexts w;
  feed(w, "Ab");
  const U32 ab = 97u * 8416u + 98u;  // lower-cased
  EXPECT_EQ(w.W[0], ab);
  EXPECT_EQ(ctx(w, 20), ab);
  EXPECT_EQ(ctx(w, 19), ab * 271u + 'b');
  EXPECT_EQ(ctx(w, 12), U32('b' | 2 << 16));
  feed(w, " ,;");
  EXPECT_EQ(w.W[0], 0u);
  EXPECT_EQ(w.W[1], ab * 11u);
  EXPECT_EQ(w.W[2], 0u);
  EXPECT_EQ(w.LWL, 2);
  EXPECT_EQ(w.WL, 0);
  feed(w, "cd.");
  const U32 cd = 99u * 8416u + 100u;
  EXPECT_EQ(w.W[1], cd * 11u);
  EXPECT_EQ(w.W[2], ab * 11u * 13u);
  EXPECT_EQ(ctx(w, 22), cd * 11u * 31u);
  // v uses b1 as coded: context 19 is 0 * 271 + '.'.
  EXPECT_EQ(ctx(w, 19), U32('.'));
  EXPECT_EQ(ctx(w, 23), '.' + cd * 11u + ab * 11u * 13u * 29u);
}

// Bytes from 128 up are letters; text_hash keeps every letter.
TEST(WordModel, HighBytesAreLetters) {
  start_coding_state(4);
  WordContexts w;
  feed(w, "\xC3\xA9");
  EXPECT_EQ(w.W[0], 0xC3u * 8416u + 0xA9u);
  EXPECT_EQ(w.T, 0xC3u * 15952u + 0xA9u);
  EXPECT_EQ(w.LC, 2);
  feed(w, "1");
  EXPECT_EQ(w.T, 0xC3u * 15952u + 0xA9u);
}

TEST(WordModel, NumbersAndCaps) {
  start_coding_state(4);
  WordContexts w;
  feed(w, "42x");
  EXPECT_EQ(w.D0, 0u);
  EXPECT_EQ(w.D1, (52u * 8416u + 50u) * 11u);
  feed(w, std::string(50, 'q'));
  EXPECT_EQ(w.WL, 45);
  EXPECT_EQ(w.PD, 53);
  feed(w, std::string(20, 'q'));
  EXPECT_EQ(w.PD, 63);
  feed(w, "!");
  EXPECT_EQ(w.PD, 0);
  EXPECT_EQ(ctx(w, 1), U32(76 << 8));  // col = byte_pos + 2 on the first line
  feed(w, std::string(200, 'q'));
  EXPECT_EQ(ctx(w, 1), U32(255 << 8 | 63));  // col capped at 255
}

// SC and LC count spaces and letters among the last 32 bytes; "negative"
// registers are those with bit 31 set.
TEST(WordModel, SpaceAndLetterCountsOverThirtyTwoBytes) {
  start_coding_state(4);
  WordContexts w;
  feed(w, " " + std::string(31, 'x'));
  EXPECT_EQ(w.SB, 0x80000000u);
  EXPECT_EQ(ctx(w, 16), 31u * 64u + 1u);
  feed(w, "x");
  EXPECT_EQ(w.SB, 0u);
  EXPECT_EQ(ctx(w, 16), 32u * 64u);
  feed(w, "x");
  EXPECT_EQ(w.LC, 32);
  EXPECT_EQ(w.LB, 0xFFFFFFFFu);
}

// Before the first line feed col is byte_pos + 2 and above is back(1); right
// after it, above is read at ring index -1, the ring's last byte.
TEST(WordModel, ColumnAndByteAbove) {
  start_coding_state(4);
  history.at(-1) = 0x77;
  WordContexts w;
  feed(w, "ab");
  EXPECT_EQ(w.col, 4);
  EXPECT_EQ(w.above, 'b');
  feed(w, "\n");
  EXPECT_EQ(w.col, 1);
  EXPECT_EQ(w.LF1, 0);
  EXPECT_EQ(ctx(w, 35), U32(10 << 8 | 0x77));
  feed(w, "Xy");
  EXPECT_EQ(w.col, 3);
  EXPECT_EQ(w.LF1, 96);  // min('x', 96): every letter caps at 96
  feed(w, "\n1");
  EXPECT_EQ(w.col, 2);
  EXPECT_EQ(w.LF1, '1');
  EXPECT_EQ(w.above, 'y');  // above the byte about to be coded
  EXPECT_EQ(ctx(w, 34), U32(2 << 16 | '1' << 8 | 'y'));
  EXPECT_EQ(ctx(w, 3), U32('1' | '1' << 11));
  feed(w, " ");
  EXPECT_EQ(ctx(w, 37), 3u);
  EXPECT_EQ(ctx(w, 38), 3u);
}

TEST(WordModel, ContextsOfRecentBytes) {
  start_coding_state(4);
  WordContexts w;
  feed(w, "abcdef");
  EXPECT_EQ(ctx(w, 30), U32('f' | 'd' << 8 | 'b' << 16));
  EXPECT_EQ(ctx(w, 31), U32('e' | 'c' << 8 | 'a' << 16));
  EXPECT_EQ(ctx(w, 18), U32(('e' << 8 | 'f') << 9));
  EXPECT_EQ(ctx(w, 36), U32(8 << 8 | 'f'));
}

// 38 contexts set per byte although the map holds 44: 228 inputs per bit.
TEST(WordModel, AddsTwoHundredTwentyEightInputs) {
  start_coding_state(4);
  expect_inputs_per_bit(word_context_model, "The word model, line one.\nAnd line two.\n", 228);
}

}  // namespace
