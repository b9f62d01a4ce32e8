#include <gtest/gtest.h>

#include <memory>

#include "model_feed.h"
#include "models/models.h"
#include "models/successor_model.h"

namespace {

// After "abcab" the last byte b was followed by c, and the pair ab by c.
TEST(SuccessorModel, ContextsOfLastByteAndPair) {
  start_coding_state(4);
  auto s = std::make_unique<SuccessorContexts>();
  feed_contexts(*s, "abcab");
  EXPECT_EQ(contexts_of(s->context, 6), (std::vector<U32>{0x6362, 0x636162, 0x6300, 0x630000, 0x6362, 0x636162}));
}

// A byte never seen before (and not equal to the one before it) has no
// successors: d1 is the byte alone.
TEST(SuccessorModel, NewByteHasNoSuccessors) {
  start_coding_state(4);
  auto s = std::make_unique<SuccessorContexts>();
  feed_contexts(*s, "xyz");
  EXPECT_EQ(s->context[0], U32('z'));
  EXPECT_EQ(s->context[2], 0u);
  EXPECT_EQ(s->context[4], U32('z'));
}

// A run of one byte fills its successors with itself, the newest included.
TEST(SuccessorModel, RunOfOneByte) {
  start_coding_state(4);
  auto s = std::make_unique<SuccessorContexts>();
  feed_contexts(*s, "qqqqqq");
  EXPECT_EQ(s->successors_of_byte[U8('q')], 0x71717171u);
  EXPECT_EQ(s->context[0], 0x71717171u);
  EXPECT_EQ(s->context[1], 0x71717171u);
}

// The tables are updated before they are read: the second of two equal
// bytes already sees itself as the newest successor.
TEST(SuccessorModel, RepeatedByteIsItsOwnSuccessorAtOnce) {
  start_coding_state(4);
  auto s = std::make_unique<SuccessorContexts>();
  feed_contexts(*s, "aq");
  EXPECT_EQ(s->context[0], 0x71u);
  feed_contexts(*s, "q");
  EXPECT_EQ(s->context[0], 0x7171u);
}

TEST(SuccessorModel, AddsThirtySixInputs) {
  start_coding_state(4);
  expect_inputs_per_bit(successor_model, "successor bytes of successor bytes", 36);
}

// The pair table keeps the two newest followers, the byte table the four
// newest; d1 = successors << 8 | b1 wraps in 32 bits.
TEST(SuccessorModel, FollowersAgeOut) {
  start_coding_state(4);
  auto s = std::make_unique<SuccessorContexts>();
  feed_contexts(*s, "abcabdab");
  EXPECT_EQ(contexts_of(s->context, 6), (std::vector<U32>{0x636462, 0x63646162, 0x6400, 0x640000, 0x6462, 0x646162}));
  feed_contexts(*s, "eabfabgab");
  EXPECT_EQ(s->successors_of_byte[U8('b')], 0x64656667u);
  EXPECT_EQ(s->successors_of_pair[U8('a') * 256 + U8('b')], 0x6667u);
  EXPECT_EQ(contexts_of(s->context, 6), (std::vector<U32>{0x65666762, 0x66676162, 0x6700, 0x670000, 0x6762, 0x676162}));
}

}  // namespace
