#include <gtest/gtest.h>

#include "core/tables.h"
#include "models/models.h"
#include "step/model_step.h"
#include "tests/model_feed.h"

namespace {

ModelFeed match_feed() {
  return ModelFeed([](NeuralMixer& m) { return history_match_model(m); });
}

// The two length inputs for a usable match of length len predicting bit y.
std::vector<int> length_inputs(int len, int y) {
  int a = 4 * log_table.lookup(U32(len)), b = 64 * (len < 32 ? len : 32);
  return y ? std::vector<int>{a, b} : std::vector<int>{-a, -b};
}
std::vector<int> first_two(const ModelCall& c) { return {c.inputs[0], c.inputs[1]}; }

std::vector<uint8_t> random_copy_source() {
  std::vector<uint8_t> s = random_bytes(300, 7);
  s.back() = 0x5A;  // differs from the zero ring before the first copy
  return s;
}
// The match model after coding s twice at the level.
ModelFeed fed_twice(int level, const std::vector<uint8_t>& s) {
  start_coding_state(level);
  ModelFeed feed = match_feed();
  feed.bytes(s);
  feed.bytes(s);
  return feed;
}

// A repeat of random bytes: the hash covers the last ceil((16 + level) / 3)
// bytes, so the match is found once that many bytes of the copy are coded and
// then grows by one per byte, predicting every bit of the copy.
void check_repeat_found(int level, int hashed_bytes) {
  std::vector<uint8_t> s = random_copy_source();
  ModelFeed feed = fed_twice(level, s);
  for (const ModelCall& c : feed.calls) ASSERT_EQ(c.inputs.size(), 3u);
  for (int k = 0; k < 300; k++) {
    const ModelCall& start = feed.at_byte_start(300 + k);
    int expect = k >= hashed_bytes ? k : 0;
    ASSERT_EQ(start.result, expect) << "byte " << k << " of the copy";
  }
  // Every bit of a matched byte gets the length inputs with the bit's sign.
  for (const ModelCall& c : feed.calls) {
    int k = c.byte_pos - 300;
    if (k < hashed_bytes || k >= 300) continue;
    int y = (s[k] >> (7 - c.bit_pos)) & 1;
    ASSERT_EQ(first_two(c), length_inputs(k, y)) << "byte " << k << " bit " << c.bit_pos;
  }
}

TEST(MatchModel, RepeatFoundAfterSixBytesAtLevel1) { check_repeat_found(1, 6); }
TEST(MatchModel, RepeatFoundAfterSevenBytesAtLevel3) { check_repeat_found(3, 7); }
TEST(MatchModel, RepeatFoundAfterEightBytesAtLevel8) { check_repeat_found(8, 8); }

TEST(MatchModel, FirstByteStartFindsNothing) {
  start_coding_state(1);
  ModelFeed feed = match_feed();
  feed.bytes("ab");
  const ModelCall& c = feed.at_byte_start(1);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(first_two(c), (std::vector<int>{0, 0}));
  // A fresh position-map cell holds one half: logit 1.
  EXPECT_EQ(feed.calls[0].inputs[2], 1);
}

// At level 1 the oldest of the six hashed bytes counts only by its low two
// bits: contexts that differ there by 4 share a hash, and the backward count
// then stops at the differing byte.
TEST(MatchModel, OldestHashedByteCountsByItsLowBits) {
  start_coding_state(1);
  ModelFeed feed = match_feed();
  feed.bytes("Aabcdexyz.Eabcde");  // 'E' = 'A' + 4
  EXPECT_EQ(feed.at_byte_start(16).result, 5);
  // The predicted byte is the one after the first "abcde": 'x'.
  const ModelCall& c = feed.at_byte_start(16);
  EXPECT_EQ(first_two(c), length_inputs(5, ('x' >> 7) & 1));
}

TEST(MatchModel, OldestHashedByteDifferingInLowBitsGivesAnotherHash) {
  start_coding_state(1);
  ModelFeed feed = match_feed();
  feed.bytes("Aabcdexyz.Babcde");  // 'B' = 'A' + 1
  EXPECT_EQ(feed.at_byte_start(16).result, 0);
}

// A long run of zeros over a zero ring counts back to the cap at once; the
// reported length then stays 0xFFFF while the inputs use 0xFFFE.
TEST(MatchModel, LongMatchIsCapped) {
  start_coding_state(1);
  ModelFeed feed = match_feed();
  feed.bytes(std::string(12, '\0'));
  EXPECT_EQ(feed.at_byte_start(6).result, 0);
  EXPECT_EQ(feed.at_byte_start(7).result, 0xFFFE);
  for (int pos = 8; pos < 12; pos++) EXPECT_EQ(feed.at_byte_start(pos).result, 0xFFFF);
  for (const ModelCall& c : feed.calls) {
    if (c.byte_pos < 7) continue;
    ASSERT_EQ(first_two(c), (std::vector<int>{-1020, -2048}));
  }
}

// A mismatch in the last bit is seen only at the next byte start: that call
// still reports the incremented length, with zero inputs.
TEST(MatchModel, MismatchInLastBitSeenAtNextByteStart) {
  std::vector<uint8_t> s = random_copy_source();
  ModelFeed feed = fed_twice(1, s);
  feed.byte(s[0] ^ 1);
  feed.byte('q');
  for (const ModelCall& c : feed.calls) {
    if (c.byte_pos != 600) continue;
    ASSERT_NE(c.inputs[0], 0) << "bit " << c.bit_pos;
  }
  EXPECT_EQ(feed.at_byte_start(601).result, 301);
  EXPECT_EQ(first_two(feed.at_byte_start(601)), (std::vector<int>{0, 0}));
  EXPECT_EQ(feed.at_byte_start(602).result, 0);
}

// A mismatch in the first bit drops the match for the rest of the byte.
TEST(MatchModel, MismatchInsideByteDropsMatch) {
  std::vector<uint8_t> s = random_copy_source();
  ModelFeed feed = fed_twice(1, s);
  feed.byte(s[0] ^ 0x80);
  feed.byte(s[0]);
  for (const ModelCall& c : feed.calls) {
    if (c.byte_pos != 600) continue;
    if (c.bit_pos == 0)
      ASSERT_NE(c.inputs[0], 0);
    else
      ASSERT_EQ(first_two(c), (std::vector<int>{0, 0})) << "bit " << c.bit_pos;
  }
  EXPECT_EQ(feed.at_byte_start(601).result, 0);
}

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
TEST(MatchModel, TableUpdatedWhileAMatchRuns) {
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
    ASSERT_EQ(first_two(c), length_inputs(int(head.size()), y)) << "bit " << c.bit_pos;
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
TEST(MatchModel, PositionOneRingBackIsIgnored) { expect_position_back(0, 0); }
// One byte nearer, the candidate is used: the byte before it still agrees
// with b(1), and the slot before that already holds the newest byte.
TEST(MatchModel, PositionJustInsideTheRingIsUsed) { expect_position_back(-1, 1); }

// The position map's row is byte_pos mod 256, whatever the match does: on
// random bytes (no match) the cell read at the start of byte 256 + r is the
// one that the start of byte r chose, trained once with that byte's first
// bit at rate 7 (0x8000 -> 0x8100 after a 1, 0x7F00 after a 0).
TEST(MatchModel, PositionMapRowIsBytePosition) {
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

}  // namespace
