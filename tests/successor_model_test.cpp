#include <gtest/gtest.h>

#include <memory>

#include "models/models.h"
#include "models/successor_model.h"
#include "model_feed.h"

namespace {

template <class Contexts>
void feed(Contexts& t, const std::string& s) {
  for (char c : s) {
    code_bytes(std::string(1, c));
    t.update();
  }
}
std::vector<U32> contexts_of(const U32* c, int n) { return std::vector<U32>(c, c + n); }

// After "abcab" the last byte b was followed by c, and the pair ab by c.
TEST(SuccessorModel, ContextsOfLastByteAndPair) {
  start_coding_state(4);
  auto s = std::make_unique<SuccessorContexts>();
  feed(*s, "abcab");
  EXPECT_EQ(contexts_of(s->context, 6),
            (std::vector<U32>{0x6362, 0x636162, 0x6300, 0x630000, 0x6362, 0x636162}));
}

// A byte never seen before (and not equal to the one before it) has no
// successors: d1 is the byte alone.
TEST(SuccessorModel, NewByteHasNoSuccessors) {
  start_coding_state(4);
  auto s = std::make_unique<SuccessorContexts>();
  feed(*s, "xyz");
  EXPECT_EQ(s->context[0], U32('z'));
  EXPECT_EQ(s->context[2], 0u);
  EXPECT_EQ(s->context[4], U32('z'));
}

// A run of one byte fills its successors with itself, the newest included.
TEST(SuccessorModel, RunOfOneByte) {
  start_coding_state(4);
  auto s = std::make_unique<SuccessorContexts>();
  feed(*s, "qqqqqq");
  EXPECT_EQ(s->successors_of_byte[U8('q')], 0x71717171u);
  EXPECT_EQ(s->context[0], 0x71717171u);
  EXPECT_EQ(s->context[1], 0x71717171u);
}

// The tables are updated before they are read: the second of two equal
// bytes already sees itself as the newest successor.
TEST(SuccessorModel, RepeatedByteIsItsOwnSuccessorAtOnce) {
  start_coding_state(4);
  auto s = std::make_unique<SuccessorContexts>();
  feed(*s, "aq");
  EXPECT_EQ(s->context[0], 0x71u);
  feed(*s, "q");
  EXPECT_EQ(s->context[0], 0x7171u);
}

TEST(SuccessorModel, AddsThirtySixInputs) {
  start_coding_state(4);
  expect_inputs_per_bit(successor_model, "successor bytes of successor bytes", 36);
}

// Distances count from the byte start after the delimiter: 0 right after it,
// byte_pos itself (capped at 255) before any was seen.
TEST(DelimiterDistanceModel, Distances) {
  start_coding_state(4);
  DelimiterContexts d;
  feed(d, "ab");
  EXPECT_EQ(contexts_of(d.context, 3), (std::vector<U32>{'b' << 8 | 2, 'b' << 8 | 2, (('b' << 8) + 234567u) | 2}));
  feed(d, " ");
  EXPECT_EQ(contexts_of(d.context, 3), (std::vector<U32>{32 << 8 | 3, 32 << 8, ((32 << 8) + 234567u) | 3}));
  feed(d, std::string(1, '\0') + "c");
  EXPECT_EQ(contexts_of(d.context, 3), (std::vector<U32>{'c' << 8 | 1, 'c' << 8 | 2, (('c' << 8) + 234567u) | 5}));
  for (const char* end : {"\n", "\r", "\xFF"}) {
    feed(d, end);
    EXPECT_EQ(d.context[2], U32(((end[0] & 0xFF) << 8) + 234567)) << int(end[0]);
  }
  feed(d, std::string(300, 'x'));
  EXPECT_EQ(contexts_of(d.context, 3), (std::vector<U32>{'x' << 8 | 255, 'x' << 8 | 255, (('x' << 8) + 234567u) | 255}));
}

TEST(DelimiterDistanceModel, AddsEighteenInputs) {
  start_coding_state(4);
  expect_inputs_per_bit(delimiter_distance_model, std::string("a few words\r\nand a NUL\0.", 24), 18);
}

}  // namespace
