/*
 * Feeds one stream in pieces to the delimiter contexts, each expectation building on the bytes fed
 * before it, then checks how many inputs the model adds per bit.
 */
#include <gtest/gtest.h>

#include "model_feed.h"
#include "models/delimiter_distance_model.h"
#include "models/models.h"

namespace {

// Distances count from the byte start after the delimiter: 0 right after it,
// byte_pos itself (capped at 255) before any was seen.
TEST(DelimiterDistanceModel, Distances) {
  start_coding_state(4);
  DelimiterContexts d;
  feed_contexts(d, "ab");
  EXPECT_EQ(contexts_of(d.context, 3), (std::vector<U32>{'b' << 8 | 2, 'b' << 8 | 2, (('b' << 8) + 234567u) | 2}));
  feed_contexts(d, " ");
  EXPECT_EQ(contexts_of(d.context, 3), (std::vector<U32>{32 << 8 | 3, 32 << 8, ((32 << 8) + 234567u) | 3}));
  feed_contexts(d, std::string(1, '\0') + "c");
  // Five bytes are in: the NUL at position 3 gives 5 - 4 = 1, the space at position 2 gives 5 - 3
  // = 2.
  EXPECT_EQ(contexts_of(d.context, 3), (std::vector<U32>{'c' << 8 | 1, 'c' << 8 | 2, (('c' << 8) + 234567u) | 5}));
  for (const char* end : {"\n", "\r", "\xFF"}) {
    feed_contexts(d, end);
    // The mask keeps \xFF at 255 where char is signed.
    EXPECT_EQ(d.context[2], U32(((end[0] & 0xFF) << 8) + 234567)) << int(end[0]);
  }
  feed_contexts(d, std::string(300, 'x'));
  EXPECT_EQ(contexts_of(d.context, 3),
            (std::vector<U32>{'x' << 8 | 255, 'x' << 8 | 255, (('x' << 8) + 234567u) | 255}));
}

TEST(DelimiterDistanceModel, AddsEighteenInputs) {
  start_coding_state(4);
  // The explicit length keeps the NUL and the full stop after it, where a bare literal would end
  // at the NUL.
  expect_inputs_per_bit(delimiter_distance_model, std::string("a few words\r\nand a NUL\0.", 24), 18);
}

}  // namespace
