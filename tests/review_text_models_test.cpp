// Exact values of the match, word, text structure, successor and gapped
// models in states that the owners' tests leave out: a table entry rewritten
// while a match runs, a stored position exactly one ring length back, the
// position map's rows, every context of the word and text models over real
// sentences (values worked out apart from this code, from the model rules), all 13
// gap masks and the successor tables' wrap-around.
#include <gtest/gtest.h>

#include <memory>

#include "core/tables.h"
#include "models/gapped_context_model.h"
#include "models/models.h"
#include "models/successor_model.h"
#include "models/text_structure_model.h"
#include "models/word_context_model.h"
#include "step/model_step.h"
#include "tests/model_feed.h"

namespace {

// ---- Match model -------------------------------------------------------

// The two length inputs for a usable match of length len predicting bit y.
std::vector<int> length_inputs(int len, int y) {
  const int a = 4 * log_table.lookup(U32(len)), b = 64 * (len < 32 ? len : 32);
  return y ? std::vector<int>{a, b} : std::vector<int>{-a, -b};
}
std::vector<int> first_inputs(const ModelCall& c) { return {c.inputs[0], c.inputs[1]}; }

// Calls the match model at every bit of s without keeping the inputs (for
// long inputs); returns the result of each byte start, indexed by byte_pos.
std::vector<int> match_results(const std::vector<uint8_t>& s) {
  NeuralMixer m(kMainMixerShape.inputs, 1, 1, 0);
  std::vector<int> at_start(byte_pos + s.size() + 1, -1);
  for (uint8_t c : s)
    for (int i = 7; i >= 0; i--) {
      advance_bit((c >> i) & 1);
      const int r = history_match_model(m);
      if (bit_pos == 0) at_start[byte_pos] = r;
      m.train();
    }
  return at_start;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The table takes the current position at every byte start, also while a
// match runs without lookups: a third occurrence that starts in the middle
// of the text finds the second one (followed by 0xEE), not the first one
// (followed by 0x11), and predicts every bit of 0xEE.
TEST(ReviewTextMatchModel, TableUpdatedWhileAMatchRuns) {
  start_coding_state(1);
  const std::vector<uint8_t> s = random_bytes(200, 11);
  const std::vector<uint8_t> head(s.begin() + 80, s.end());
  ModelFeed feed([](NeuralMixer& m) { return history_match_model(m); });
  feed.bytes(cat({s, {0x11}, random_bytes(100, 12), s, {0xEE}, random_bytes(100, 13), head, {0xEE}}));
  const int third = 200 + 1 + 100 + 200 + 1 + 100;
  // Found after six bytes of the third occurrence, as long as it is.
  EXPECT_EQ(feed.at_byte_start(third + 6).result, 6);
  const int end = third + int(head.size());
  EXPECT_EQ(feed.at_byte_start(end).result, int(head.size()));
  int bits = 0;
  for (const ModelCall& c : feed.calls) {
    if (c.byte_pos != end) continue;
    const int y = (0xEE >> (7 - c.bit_pos)) & 1;
    ASSERT_EQ(first_inputs(c), length_inputs(int(head.size()), y)) << "bit " << c.bit_pos;
    bits++;
  }
  EXPECT_EQ(bits, 8);
}

// A stored position exactly one ring length back is ignored: its ring
// slots now hold the current bytes, so comparing them would count a full
// match against itself.
void expect_position_back(int distance_over_ring, int want) {
  start_coding_state(1);
  const int ring = history.size();
  std::vector<uint8_t> s = random_bytes(300, 21);
  s[0] = 0x5A;  // ends the zero filler's match
  s[4] = 1;
  s[5] = 2;
  // Zeros keep the filler to a few hash values, so that the table entry
  // of s's first six bytes stays that of the first occurrence.
  const std::vector<uint8_t> filler(size_t(ring - 300 + distance_over_ring), 0);
  std::vector<int> r = match_results(cat({s, filler, s}));
  const int second = 300 + int(filler.size());
  EXPECT_EQ(r[second + 5], 0);
  EXPECT_EQ(r[second + 6], want);
}
TEST(ReviewTextMatchModel, PositionOneRingBackIsIgnored) { expect_position_back(0, 0); }
// One byte nearer, the candidate is used: the byte before it still agrees
// with b(1), and the slot before that already holds the newest byte.
TEST(ReviewTextMatchModel, PositionJustInsideTheRingIsUsed) { expect_position_back(-1, 1); }

// The position map's row is byte_pos mod 256, whatever the match does: on
// random bytes (no match) the cell read at the start of byte 256 + r is the
// one that the start of byte r chose, trained once with that byte's first
// bit at rate 7 (0x8000 -> 0x8100 after a 1, 0x7F00 after a 0).
TEST(ReviewTextMatchModel, PositionMapRowIsBytePosition) {
  start_coding_state(1);
  const std::vector<uint8_t> s = random_bytes(300, 31);
  ModelFeed feed([](NeuralMixer& m) { return history_match_model(m); });
  feed.bytes(s);
  for (int r = 1; r < 40; r++) {
    const ModelCall& first = feed.at_byte_start(r);
    const ModelCall& again = feed.at_byte_start(256 + r);
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(again.result, 0);
    EXPECT_EQ(first.inputs[2], prob_to_logit(0x8000 >> 4)) << r;
    const int trained = (s[r] >> 7) ? 0x8100 : 0x7F00;
    EXPECT_EQ(again.inputs[2], prob_to_logit(trained >> 4)) << r;
  }
}

// ---- Word context model -----------------------------------------------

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

TEST(ReviewTextWordModel, AllContextsAfterProse) {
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

// ---- Text structure model ---------------------------------------------

// Markup, quotes, brackets and every accumulator byte, ending with M, P and
// N all non-zero and L, D negative, so that every multiplier of the 14
// contexts shows.
TEST(ReviewTextStructureModel, AllContextsAfterMarkup) {
  start_coding_state(4);
  TextStructureContexts t;
  feed_contexts(t,
                "<p class=\"x\">Tom's (cat) said: \"{a[1]}; b>c\" @home | 50% #2 $3 \\ =*/-?</p>\nNew line "
                "<b>bold</b> text, (here [x=<&\"");
  EXPECT_EQ(t.M, 52);
  EXPECT_EQ(t.P, 168);
  EXPECT_EQ(t.N, 530);
  EXPECT_EQ(t.R, 0);
  EXPECT_EQ(t.L, -1976815617);
  EXPECT_EQ(t.D, -1622862313);
  EXPECT_EQ(t.K, 1227691154);
  EXPECT_EQ(contexts_of(t.context, 14),
            (std::vector<U32>{0xC6F3, 0x1AAD, 0xA135, 0x19A6, 0x7205, 0x65FD, 0x9AD5, 0x2FFF, 0x1F8, 0x212,
                              0x492D1492, 0x2D149222, 0x2924263C, 0x60404092}));
}

// ---- Successor model --------------------------------------------------

// The pair table keeps the two newest followers, the byte table the four
// newest; d1 = successors << 8 | b1 wraps in 32 bits.
TEST(ReviewTextSuccessorModel, FollowersAgeOut) {
  start_coding_state(4);
  auto s = std::make_unique<SuccessorContexts>();
  feed_contexts(*s, "abcabdab");
  EXPECT_EQ(contexts_of(s->context, 6),
            (std::vector<U32>{0x636462, 0x63646162, 0x6400, 0x640000, 0x6462, 0x646162}));
  feed_contexts(*s, "eabfabgab");
  EXPECT_EQ(s->successors_of_byte[U8('b')], 0x64656667u);
  EXPECT_EQ(s->successors_of_pair[U8('a') * 256 + U8('b')], 0x6667u);
  EXPECT_EQ(contexts_of(s->context, 6),
            (std::vector<U32>{0x65666762, 0x66676162, 0x6700, 0x670000, 0x6762, 0x676162}));
}

// ---- Gapped context model ---------------------------------------------

// With the last four bytes all 0xFF, contexts 7 to 19 are the 13 masks in
// their order; the others show which bytes they take.
TEST(ReviewTextGappedModel, MasksInOrder) {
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
            (std::vector<U32>{0xFFC8, 0xFFFF, 0xFFFF, 0xFFC8, 0xFFFF, 0x06FF, 0xFFC8, 0x06FF, 0x05FF,
                              0xFFC8, 0x0506, 0x0406, 0x06C8, 0x0405, 0x0305, 0x05C8, 0x0304, 0x0204,
                              0x04C8, 0x0203, 0x0103}));
}

}  // namespace
