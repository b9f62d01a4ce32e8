// The model step's framing and weight-set selections, checked against values
// worked out by hand from crafted bytes.
#include "step/model_step.h"

#include <algorithm>
#include <vector>

#include "core/history_map.h"
#include "core/mixer.h"
#include "core/slot_hash.h"
#include "tests/stream_driver.h"

namespace {

struct Coding : StepCoding {
  using StepCoding::StepCoding;
  // A default block of real text, so that every model has seen bytes.
  void warm_up(size_t n) {
    Bytes t = read_file(std::string(ZORVEL_TEST_DATA) + "/files/source_cpp.txt", n);
    ASSERT_EQ(t.size(), n);
    header(0, U32(n));
    bytes(t);
  }
};

// The six framing tests run one after another on the current values: a
// length that reads as -9 in a header without info goes straight on to the
// info test, which takes the four bytes before it as the length (here the
// payload bytes 0, 0, 0 and the type byte 2) and the length bytes as info.
TEST(ReviewModelStepFraming, LengthOfMinusNineFallsIntoTheInfoTest) {
  Coding c(1);
  c.warm_up(100);
  c.header(0, 3);
  c.bytes({0, 0, 0});
  EXPECT_EQ(model_block_type, 0);
  c.bytes({2, 0xFF, 0xFF, 0xFF, 0xF7});
  EXPECT_EQ(block_info, -9);
  EXPECT_EQ(block_byte_count, 0);
  EXPECT_EQ(model_block_type, 2);
  c.bytes({0x41});
  EXPECT_EQ(model_block_type, 2);
  EXPECT_EQ(block_byte_count, 1);
  c.bytes({0x42});
  EXPECT_EQ(model_block_type, 0);
}

// Rows selected at each bit of the byte 0x5A after the bytes 0x90 'x' 'y' 'z'
// (b3 = 0x78, b2 = 0x79, b1 = 0x7A), rows numbered from 0 at every bit.
// Selection 7 by hand: at k = 0, (0x78 >> 7) + ((0x79 >> 6) * 2 + 1) * 2 +
// (0x7A & 0xF0) = 118, the 1 being bit 31 of last_four_bytes (0x90); at k = 1,
// x = 2 << 7 plus 0x78 >> 1 has bits 7..6 clear: (32 + 3) * 8 + 3 = 283; from
// k = 2 on, x & 0xC0 = 0x40 and min(k, 5) grows to 5.
const int kSelection7[8] = {118, 283, 603, 859, 1115, 1371, 1371, 1371};

void expect_rows(int type, std::initializer_list<int> tail, int third_base) {
  Coding c(2);
  c.warm_up(1500);
  // The same bytes seen before, so that several order contexts have states.
  c.header(0, 15);
  for (int i = 0; i < 3; i++) {
    c.bytes({0x90, 'x'});
    c.bytes(tail);
    c.bytes({0x5A});
  }
  c.header(type, 9);
  c.bytes({0x90, 'x'});
  c.bytes(tail);
  const NeuralMixer* m = model_step_mixer();
  ASSERT_NE(m, nullptr);
  const int b1 = *(tail.end() - 1), b2 = *tail.begin();
  for (int k = 0; k < 8; k++) {
    ASSERT_EQ(m->rows_selected(), 7);
    EXPECT_EQ(m->selected_row(0), 8 + b1);
    EXPECT_EQ(m->selected_row(1), 264 + partial_byte);
    // order + 8 * ((last_four_bytes >> 5) & 7) = 8 * 3 + the flags, where
    // order is the number of order_map contexts with a nonzero state for the
    // coming bit, less 2 and at least 0.
    int order = 0;
    for (int i = 0; i < 9; i++) order += model_step_order_map()->state(i) > 0;
    EXPECT_EQ(m->selected_row(2), 520 + third_base + std::max(order - 2, 0)) << "type " << type << " bit " << k;
    EXPECT_EQ(m->selected_row(3), 776 + b2);
    EXPECT_EQ(m->selected_row(4), 1032 + 'x');
    EXPECT_GE(m->selected_row(5), 1288);
    EXPECT_LT(m->selected_row(5), 1544);
    EXPECT_EQ(m->selected_row(6), 1544 + kSelection7[k]) << "bit " << k;
    c.coder.code_bit((0x5A >> (7 - k)) & 1);
  }
}

// The 128 term of selection 3 belongs to type 7 only: a "jpeg" block that
// its model leaves to the general path and a type byte above 8 take the
// general path without it.
TEST(ReviewModelStepSelections, DefaultBlock) { expect_rows(0, {'y', 'z'}, 24); }
TEST(ReviewModelStepSelections, JpegLeftToTheGeneralPath) { expect_rows(1, {'y', 'z'}, 24); }
TEST(ReviewModelStepSelections, TypeAboveEight) { expect_rows(200, {'y', 'z'}, 24); }
TEST(ReviewModelStepSelections, ExeWithRepeatedByte) { expect_rows(7, {'z', 'z'}, 24 + 64 + 128); }

// A type byte above 8 is read like a plain block (length, no info) and takes
// the general path: 61 inputs at level 2, 741 at level 4 (no x86 model).
void expect_inputs(int level, int type, int inputs) {
  Coding c(level);
  c.warm_up(1500);
  c.header(type, 100);
  c.bytes({'a', 'b', 'c'});
  EXPECT_EQ(model_block_type, type);
  for (int i = 0; i < 16; i++) {
    c.coder.code_bit((0x6D >> (7 - i % 8)) & 1);
    ASSERT_EQ(model_step_inputs_added(), inputs) << "bit " << i;
  }
}

TEST(ReviewModelStepInputs, TypeAboveEightAtLevel2) { expect_inputs(2, 200, 61); }
TEST(ReviewModelStepInputs, TypeAboveEightAtLevel4) { expect_inputs(4, 9, 741); }
TEST(ReviewModelStepInputs, JpegLeftToTheGeneralPathAtLevel4) { expect_inputs(4, 1, 741); }

// At each byte start order_map is set, in this order, with the hashes of the
// last 0 to 6, 8 and 14 bytes, where the hash of the last n bytes b1 (newest)
// .. bn is the sum of (bj + 1) * 257^(j - 1), modulo 2^32. Each context i
// then holds that value hashed with its index as the map does it.
TEST(ReviewModelStepContexts, OrderMapHashesOfTheLastBytes) {
  Coding c(1);
  c.warm_up(60);
  std::vector<int> coded;  // every byte so far, header included
  Bytes t = read_file(std::string(ZORVEL_TEST_DATA) + "/files/source_cpp.txt", 60);
  coded = {0, 0, 0, 0, 60};
  coded.insert(coded.end(), t.begin(), t.end());
  const HashedHistoryMap* map = model_step_order_map();
  ASSERT_NE(map, nullptr);
  const int orders[9] = {0, 1, 2, 3, 4, 5, 6, 8, 14};
  for (int b : {0x20, 0xFF, 0x00, 0x7B}) {
    c.bytes({b});
    coded.push_back(b);
    ASSERT_EQ(map->contexts_set(), 9);
    for (int i = 0; i < 9; i++) {
      U32 h = 0, power = 1;
      for (int j = 1; j <= orders[i]; j++, power *= 257) h += U32(coded[coded.size() - j] + 1) * power;
      U32 x = h * 987654323u + U32(i);
      x = x << 16 | x >> 16;
      EXPECT_EQ(map->context_hash(i), x * 123456791u + U32(i)) << "context " << i << " byte " << b;
    }
  }
}

// The run maps follow the last 7, 10 and 12 bytes. "0123456789AB" was
// followed by 'x'; then suffixes of it that agree in exactly 6, 7, 10 and 12
// bytes come back, each followed by 'x' again, so at each byte start a map
// whose context matches shows the run of 'x' so far and the others a new
// context (count 0).
TEST(ReviewModelStepContexts, RunMapsFollowTheLast7_10And12Bytes) {
  Coding c(1);
  auto code = [&](const char* s) {
    for (; *s; s++) c.bytes({U8(*s)});
  };
  c.header(0, 1000);
  code("abcdefghijklmnop#0123456789ABx");
  const struct {
    const char* tail;
    int run7, run10, run12;
  } cases[] = {{"qrstuvwW6789AB", 0, 0, 0},
               {"qrstuvwY56789AB", 1, 0, 0},
               {"qrstuvZ23456789AB", 2, 1, 0},
               {"qrstuv%0123456789AB", 3, 2, 1}};
  for (const auto& k : cases) {
    code(k.tail);
    const RunHistoryMap* m7 = model_step_run_map(7);
    const RunHistoryMap* m10 = model_step_run_map(10);
    const RunHistoryMap* m12 = model_step_run_map(12);
    ASSERT_TRUE(m7 && m10 && m12);
    EXPECT_EQ(m7->run_count(), k.run7) << k.tail;
    EXPECT_EQ(m10->run_count(), k.run10) << k.tail;
    EXPECT_EQ(m12->run_count(), k.run12) << k.tail;
    if (k.run7) {
      EXPECT_EQ(m7->run_byte(), 'x');
    }
    code("x");
  }
}

}  // namespace
