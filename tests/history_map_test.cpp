#include <gtest/gtest.h>

#include <vector>

#include "core/history_map.h"
#include "core/tables.h"

namespace {

// The table's stated structure: rows 253..255 unused, no transition above
// 252, and for 204..252 row s - 4 has the counts of row s with the larger
// count lowered by one (the random step-down target).
TEST(BitHistoryNext, HasTheStatedStructure) {
  for (int s = 253; s < 256; s++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(kBitHistoryNext[s][c], 0) << s;
  for (int s = 0; s < 253; s++) {
    EXPECT_LE(kBitHistoryNext[s][0], 252) << s;
    EXPECT_LE(kBitHistoryNext[s][1], 252) << s;
    EXPECT_GT(kBitHistoryNext[s][0], 0) << s;
  }
  for (int s = 204; s <= 252; s++) {
    int z = kBitHistoryNext[s][2], o = kBitHistoryNext[s][3];
    if (z > o) z--; else o--;
    EXPECT_EQ(kBitHistoryNext[s - 4][2], z) << s;
    EXPECT_EQ(kBitHistoryNext[s - 4][3], o) << s;
  }
  const U8 rows[][5] = {{0, 1, 2, 0, 0},        {1, 3, 5, 1, 0},       {2, 4, 6, 0, 1},
                        {41, 53, 43, 6, 0},     {72, 44, 59, 5, 3},    {137, 68, 57, 12, 2},
                        {250, 250, 69, 40, 1},  {252, 140, 252, 0, 41}};
  for (auto& r : rows)
    for (int c = 0; c < 4; c++) EXPECT_EQ(kBitHistoryNext[r[0]][c], r[c + 1]) << int(r[0]);
}

TEST(SlotBucket, CheckZeroMeetsSlotZeroOfAFreshBucket) {
  SlotBucket b{};
  EXPECT_EQ(b.lookup(0), b.slot[0]);
  EXPECT_EQ(b.mru, 0);
}

TEST(SlotBucket, HitMovesTheSlotToTheFrontOfMru) {
  SlotBucket b{};
  for (int j = 0; j < 7; j++) b.check[j] = U16(100 + j);
  b.mru = 0x21;
  EXPECT_EQ(b.lookup(101), b.slot[1]);  // the most recent: mru unchanged
  EXPECT_EQ(b.mru, 0x21);
  EXPECT_EQ(b.lookup(105), b.slot[5]);
  EXPECT_EQ(b.mru, 0x15);
}

// The victim is the lowest priority among the slots the mru halves do not
// name, the first of equal minima winning; a protected slot with a lower
// priority does not stop an eligible one from being chosen.
TEST(SlotBucket, VictimSearchOverEligibleSlotsOnly) {
  struct Case {
    U8 mru;
    U8 prio[7];
    int victim;
  } cases[] = {
      {0x10, {0, 0, 5, 3, 3, 9, 9}, 3},
      {0x32, {9, 9, 0, 0, 4, 4, 1}, 6},
      {0xF0, {0, 7, 7, 7, 7, 7, 7}, 1},  // 15 in the high half protects nothing
      {0x65, {2, 1, 1, 1, 1, 0, 0}, 1},
      {0x00, {0, 0, 0, 0, 0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SlotBucket b{};
    for (int j = 0; j < 7; j++) {
      b.check[j] = U16(10 + j);
      b.slot[j][0] = c.prio[j];
      for (int k = 1; k < 7; k++) b.slot[j][k] = 0xAA;
    }
    b.mru = c.mru;
    U8* got = b.lookup(999);
    EXPECT_EQ(got, b.slot[c.victim]) << int(c.mru);
    EXPECT_EQ(b.mru, 0xF0 | c.victim);
    EXPECT_EQ(b.check[c.victim], 999);
    for (int k = 0; k < 7; k++) EXPECT_EQ(got[k], 0);
  }
}

// Drives a map with explicit bits, as model_step's callers would.
struct Driver {
  HashedHistoryMap map;
  NeuralMixer mixer{6 * 4, 1, 1, 0};
  int last = 0;      // last bit coded
  int prev = 0;      // last whole byte
  std::vector<int> inputs;
  explicit Driver(int contexts) : map(1 << 16, contexts) {}

  int step(int pb, int k) {
    mixer.train();
    int r = map.mix_inputs(mixer, pb, k, prev, last);
    inputs.assign(mixer.inputs_added(), 0);
    for (int i = 0; i < mixer.inputs_added(); i++) inputs[i] = mixer.input(i);
    return r;
  }
  // Codes byte y after the contexts; calls probe(k) after each bit's step.
  template <class F>
  void byte(std::initializer_list<U32> contexts, int y, F probe) {
    for (U32 cx : contexts) map.set_context(cx);
    for (int k = 0; k < 8; k++) {
      int pb = (y | 256) >> (8 - k);
      step(pb, k);
      probe(k);
      last = (y >> (7 - k)) & 1;
    }
    prev = y;
  }
  void byte(std::initializer_list<U32> contexts, int y) {
    byte(contexts, y, [](int) {});
  }
};

TEST(HashedHistoryMap, ContextHashExamples) {
  HashedHistoryMap map(1 << 12, 2);
  map.set_context(1);
  map.set_context(0);
  EXPECT_EQ(map.context_hash(0), 0xED280FF2u);
  EXPECT_EQ(map.context_hash(1), 0xCD170001u);
  EXPECT_EQ(map.context_hash(0) >> 16, 0xED28u);
}

TEST(HashedHistoryMap, ContextsBeyondTheCountAreIgnored) {
  HashedHistoryMap map(1 << 12, 2);
  for (U32 c = 0; c < 5; c++) map.set_context(c);
  EXPECT_EQ(map.contexts_set(), 2);
}

TEST(HashedHistoryMap, NoContextAddsNoInput) {
  HashedHistoryMap map(1 << 12, 3);
  NeuralMixer m(24, 1, 1, 0);
  EXPECT_EQ(map.mix_inputs(m, 1, 0, 0, 1), 0);
  EXPECT_EQ(m.inputs_added(), 0);
}

// Right after construction every context sits on slot 0 of bucket 0, so the
// first byte start steps that one state, and updates that one run record,
// once per context in turn.
TEST(HashedHistoryMap, FirstByteStartStepsTheSharedInitialSlot) {
  Driver d(3);
  for (U32 cx : {11u, 22u, 33u}) d.map.set_context(cx);
  for (int i = 0; i < 3; i++) ASSERT_NE((d.map.context_hash(i) + 1) & U32(d.map.bucket_count() - 1), 0u);
  d.last = 1;
  d.prev = 'x';
  d.step(1, 0);
  const U8* s = d.map.bucket(0).slot[0];
  EXPECT_EQ(s[0], 14);  // 0 -> 2 -> 6 -> 14 after three 1 bits
  EXPECT_EQ(s[3], 6);   // run counts 0 -> 2 -> 4 -> 6
  EXPECT_EQ(s[4], 'x');
  EXPECT_EQ(d.inputs.size(), 18u);
}

// First occurrence: states only at positions 0 and 1, not counted, state 0
// inputs. Second occurrence: the restore puts single-observation states for
// the six lower bits of the first byte in place before position 2.
TEST(HashedHistoryMap, FirstAndSecondOccurrenceOfAContext) {
  Driver d(1);
  d.byte({5}, 'q');
  const int y = 0xB6;
  d.byte({77}, y, [&](int k) {
    if (k >= 2) EXPECT_EQ(d.map.state(0), -1) << k;
    else EXPECT_EQ(d.map.state(0), 0) << k;
  });
  d.byte({5}, 'q');
  d.byte({77}, y, [&](int k) {
    if (k == 0) {
      EXPECT_EQ(d.map.state(0), 1 + (y >> 7));
    } else if (k >= 2) {
      EXPECT_EQ(d.map.state(0), 1 + ((y >> (7 - k)) & 1)) << k;
    }
  });
}

// The run record: the same byte again and again gives even counts up to
// 254, which stays; after a change odd counts, and 255 turns into 128.
TEST(HashedHistoryMap, RunCountSequences) {
  Driver d(1);
  std::vector<int> counts;
  auto probe = [&](int k) {
    if (k == 0) counts.push_back(d.map.run_count(0));
  };
  for (int i = 0; i < 131; i++) d.byte({9}, 'a', probe);
  for (int i = 0; i < 133; i++) d.byte({9}, 'b', probe);
  d.byte({9}, 'z', probe);
  // counts[i] is the count seen at the start of the byte after i bytes.
  EXPECT_EQ(counts[0], 0);
  for (int i = 1; i <= 127; i++) EXPECT_EQ(counts[i], 2 * i) << i;
  EXPECT_EQ(counts[128], 254);
  EXPECT_EQ(counts[131], 254);
  for (int i = 1; i <= 128; i++) EXPECT_EQ(counts[131 + i], 2 * i - 1) << i;
  EXPECT_EQ(counts[131 + 129], 128);
  EXPECT_EQ(counts[131 + 130], 130);
  EXPECT_EQ(counts[131 + 133], 136);
  EXPECT_EQ(d.map.run_byte(0), 'b');
}

// The run input at a byte start with count n and byte y; with count 0 it is 0.
TEST(HashedHistoryMap, RunInputFollowsTheRunByte) {
  Driver d(1);
  d.byte({4}, 0x41);
  d.byte({4}, 0x41);
  d.map.set_context(4);
  d.step(1, 0);
  // two bytes seen: count 4 (even), log_table(5) << 3, negative since bit 7
  // of 0x41 is 0
  EXPECT_EQ(d.inputs[0], -(log_table.lookup(5) << 3));
  d.last = 0;
  d.step(2, 1);  // bit 6 of 0x41 is 1
  EXPECT_EQ(d.inputs[0], log_table.lookup(5) << 3);
  d.last = 0;
  d.step(4, 2);  // 0b100 disagrees with 0x41's leading bits 0b101
  EXPECT_EQ(d.inputs[0], 0);

  Driver fresh(1);
  fresh.map.set_context(4);
  fresh.step(1, 0);
  EXPECT_EQ(fresh.inputs[0], 0);
}

// States that land above 203 draw from shared_random and step down by 4
// unless the low m bits of the draw are zero (m = 1 at 204, 7 at 252).
TEST(HashedHistoryMap, HighStatesDrawFromTheSharedGenerator) {
  LaggedXorRng reference;
  Driver d(1);
  int kept[2] = {0, 0};
  for (int round = 0; round < 400; round++) {
    const int from = round & 1 ? 248 : 200;  // both step to 252 / 204 after a 1
    const int to = from + 4;
    d.map.set_context(3);
    if (d.map.state_ptr(0)) *d.map.state_ptr(0) = 0;
    d.last = 0;
    d.step(1, 0);
    U8* p = d.map.state_ptr(0);
    ASSERT_NE(p, nullptr);
    *p = U8(from);
    d.last = 1;
    d.step(3, 1);
    const int m = to == 204 ? 1 : 7;
    const U32 r = reference.next();
    const int expected = (r & ((1u << m) - 1)) == 0 ? to : to - 4;
    ASSERT_EQ(*p, expected) << round;
    kept[round & 1] += expected == to;
    *d.map.state_ptr(0) = 0;  // keep the remaining steps below 204
    d.last = 1;
    d.step(7, 2);
    for (int k = 3; k < 8; k++) {
      if (d.map.state_ptr(0)) *d.map.state_ptr(0) = 0;
      d.step((1 << (k + 1)) - 1, k);
    }
  }
  EXPECT_GT(kept[0], 50);  // about half keep 204
  EXPECT_LT(kept[1], 20);  // about 1 in 128 keeps 252
}

// The six inputs of one context and the count of known states, from the
// state table's initial entry (probability 2048).
TEST(HashedHistoryMap, StateInputsOfAFreshTable) {
  AdaptiveProbTable t(256);
  NeuralMixer m(8, 1, 1, 0);
  EXPECT_EQ(HashedHistoryMap::mix_state(m, 0, t), 0);
  // p = 2048: st = logit(2048) >> 2, p1 = 128, p0 = 127; no zeros, no ones.
  const int st = prob_to_logit(2048) >> 2;
  const int want[5] = {st, 1, 0, 128 - 127, 128 - 127};
  ASSERT_EQ(m.inputs_added(), 5);
  for (int i = 0; i < 5; i++) EXPECT_EQ(m.input(i), want[i]) << i;
  m.train();
  AdaptiveProbTable t2(256);
  EXPECT_EQ(HashedHistoryMap::mix_state(m, 2, t2), 1);  // one 1, no zeros
  EXPECT_EQ(m.input(2), st);
  EXPECT_EQ(m.input(3), 128);
  EXPECT_EQ(m.input(4), -127);
}

}  // namespace
