#include <gtest/gtest.h>

#include "model_feed.h"
#include "models/models.h"
#include "models/word_context_model.h"

namespace {

// Context number i as the model lists them (1-based).
U32 ctx(const WordContexts& w, int i) { return w.context[i - 1]; }

TEST(WordModel, WordHashesShiftOnceWhenAWordEnds) {
  start_coding_state(4);
  WordContexts w;
  feed_contexts(w, "Ab");
  const U32 ab = 97u * 8416u + 98u;  // lower-cased
  EXPECT_EQ(w.W[0], ab);
  EXPECT_EQ(ctx(w, 20), ab);
  EXPECT_EQ(ctx(w, 19), ab * 271u + 'b');
  EXPECT_EQ(ctx(w, 12), U32('b' | 2 << 16));
  feed_contexts(w, " ,;");
  EXPECT_EQ(w.W[0], 0u);
  EXPECT_EQ(w.W[1], ab * 11u);
  EXPECT_EQ(w.W[2], 0u);
  EXPECT_EQ(w.LWL, 2);
  EXPECT_EQ(w.WL, 0);
  feed_contexts(w, "cd.");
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
  feed_contexts(w, "\xC3\xA9");
  EXPECT_EQ(w.W[0], 0xC3u * 8416u + 0xA9u);
  EXPECT_EQ(w.T, 0xC3u * 15952u + 0xA9u);
  EXPECT_EQ(w.LC, 2);
  feed_contexts(w, "1");
  EXPECT_EQ(w.T, 0xC3u * 15952u + 0xA9u);
}

TEST(WordModel, NumbersAndCaps) {
  start_coding_state(4);
  WordContexts w;
  feed_contexts(w, "42x");
  EXPECT_EQ(w.D0, 0u);
  EXPECT_EQ(w.D1, (52u * 8416u + 50u) * 11u);
  feed_contexts(w, std::string(50, 'q'));
  EXPECT_EQ(w.WL, 45);
  EXPECT_EQ(w.PD, 53);
  feed_contexts(w, std::string(20, 'q'));
  EXPECT_EQ(w.PD, 63);
  feed_contexts(w, "!");
  EXPECT_EQ(w.PD, 0);
  EXPECT_EQ(ctx(w, 1), U32(76 << 8));  // col = byte_pos + 2 on the first line
  feed_contexts(w, std::string(200, 'q'));
  EXPECT_EQ(ctx(w, 1), U32(255 << 8 | 63));  // col capped at 255
}

// SC and LC count spaces and letters among the last 32 bytes; "negative"
// registers are those with bit 31 set.
TEST(WordModel, SpaceAndLetterCountsOverThirtyTwoBytes) {
  start_coding_state(4);
  WordContexts w;
  feed_contexts(w, " " + std::string(31, 'x'));
  EXPECT_EQ(w.SB, 0x80000000u);
  EXPECT_EQ(ctx(w, 16), 31u * 64u + 1u);
  feed_contexts(w, "x");
  EXPECT_EQ(w.SB, 0u);
  EXPECT_EQ(ctx(w, 16), 32u * 64u);
  feed_contexts(w, "x");
  EXPECT_EQ(w.LC, 32);
  EXPECT_EQ(w.LB, 0xFFFFFFFFu);
}

// Before the first line feed col is byte_pos + 2 and above is back(1); right
// after it, above is read at ring index -1, the ring's last byte.
TEST(WordModel, ColumnAndByteAbove) {
  start_coding_state(4);
  history.at(-1) = 0x77;
  WordContexts w;
  feed_contexts(w, "ab");
  EXPECT_EQ(w.col, 4);
  EXPECT_EQ(w.above, 'b');
  feed_contexts(w, "\n");
  EXPECT_EQ(w.col, 1);
  EXPECT_EQ(w.LF1, 0);
  EXPECT_EQ(ctx(w, 35), U32(10 << 8 | 0x77));
  feed_contexts(w, "Xy");
  EXPECT_EQ(w.col, 3);
  EXPECT_EQ(w.LF1, 96);  // min('x', 96): every letter caps at 96
  feed_contexts(w, "\n1");
  EXPECT_EQ(w.col, 2);
  EXPECT_EQ(w.LF1, '1');
  EXPECT_EQ(w.above, 'y');  // above the byte about to be coded
  EXPECT_EQ(ctx(w, 34), U32(2 << 16 | '1' << 8 | 'y'));
  EXPECT_EQ(ctx(w, 3), U32('1' | '1' << 11));
  feed_contexts(w, " ");
  EXPECT_EQ(ctx(w, 37), 3u);
  EXPECT_EQ(ctx(w, 38), 3u);
}

TEST(WordModel, ContextsOfRecentBytes) {
  start_coding_state(4);
  WordContexts w;
  feed_contexts(w, "abcdef");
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

struct WordCase {
  const char* text;
  U32 context[WordContexts::kCount];
};
// Three lines of prose; the first ends inside a word (W0 set, no number
// being read), the second right after a number (W0 0, D0 and D1 set).
const WordCase kWordCases[] = {
    {"Call me Ishmael. Some years ago - never mind how long precisely -\nhaving little or no money in my "
     "purse, and nothing\nparticular to interest me on shore, I thought I would sail about",
     {0x411D,     0x504201D,  0x30074,    0x4160,     0x50420DF,  0x3B28FE24, 0xA9F7A53C, 0x74,
      0x0,        0xD56302D4, 0x3000,     0x50074,    0x441,      0x1D03,     0xE8646,    0x646,
      0x72E,      0xEAE860,   0xE3CFFEE0, 0xD56302D4, 0x7DF0C224, 0x7F5AA810, 0x94406590, 0x533204,
      0x33204,    0xF63CAC3C, 0xE3D3E3F7, 0x9B2CAB44, 0xEA760F23, 0x616F74,   0x206275,   0x7DF4A73B,
      0xF6409153, 0x417420,   0x7420,     0x4174,     0x0,        0x41}},
    {"Call me Ishmael. Some years ago - never mind how long precisely -\nhaving little or no money in my "
     "purse (in 1851),\nCaf\xC3\xA9 chapter 42",
     {0x1111,     0x81040411, 0x30032,    0x1160,     0x810404F8, 0x8D1430CB, 0xAF732D6C, 0xCF08C0,
      0x7CADB4D7, 0x7CA70725, 0x3000,     0x32,       0x711,      0xC82,      0x64485,    0x485,
      0x50D,      0x686460,   0x32,       0x0,        0x8187A138, 0xAF6C7FBA, 0xA262B8C3, 0x1EEA02,
      0xEEA02,    0x361935F9, 0x800F68E4, 0x7CCE8F53, 0xEEA1CE45, 0x652032,   0x747234,   0x19709EA,
      0xB6289EAB, 0x113220,   0x3220,     0x1132,     0x0,        0x11}},
};

TEST(WordModel, AllContextsAfterProse) {
  for (const WordCase& k : kWordCases) {
    start_coding_state(4);
    byte_pos = 0;
    last_four_bytes = 0;
    auto w = std::make_unique<WordContexts>();
    feed_contexts(*w, k.text);
    for (int i = 0; i < WordContexts::kCount; i++)
      EXPECT_EQ(w->context[i], k.context[i]) << "context " << i + 1 << " of case " << &k - kWordCases;
  }
}

}  // namespace
