#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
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
    if (z > o)
      z--;
    else
      o--;
    EXPECT_EQ(kBitHistoryNext[s - 4][2], z) << s;
    EXPECT_EQ(kBitHistoryNext[s - 4][3], o) << s;
  }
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
      {0x10, {0, 0, 5, 3, 3, 9, 9}, 3}, {0x32, {9, 9, 0, 0, 4, 4, 1}, 6},
      {0xF0, {0, 7, 7, 7, 7, 7, 7}, 1},  // 15 in the high half protects nothing
      {0x65, {2, 1, 1, 1, 1, 0, 0}, 1}, {0x00, {0, 0, 0, 0, 0, 0, 0}, 1},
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
  int last = 0;  // last bit coded
  int prev = 0;  // last whole byte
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
    if (k >= 2)
      EXPECT_EQ(d.map.state(0), -1) << k;
    else
      EXPECT_EQ(d.map.state(0), 0) << k;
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
  LaggedXorRng in_step;  // draws what shared_random draws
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
    const U32 r = in_step.next();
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

// The bit-history state machine written out in full: per row "next after 0,
// next after 1, zeros, ones", rows separated by semicolons, sixteen rows per
// line. Every one of the 1024 entries is part of the archive format.
const char* const kStateText =
    // rows 0-15
    "1 2 0 0; 3 5 1 0; 4 6 0 1; 7 10 2 0; 8 12 1 1; 9 13 1 1; 11 14 0 2; 15 19 3 0; 16 23 2 1; 17 24 2 1; 18 25 2 1; "
    "20 27 1 2; 21 28 1 2; 22 29 1 2; 26 30 0 3; 31 33 4 0;"
    // rows 16-31
    "32 35 3 1; 32 35 3 1; 32 35 3 1; 32 35 3 1; 34 37 2 2; 34 37 2 2; 34 37 2 2; 34 37 2 2; 34 37 2 2; 34 37 2 2; 36 "
    "39 1 3; 36 39 1 3; 36 39 1 3; 36 39 1 3; 38 40 0 4; 41 43 5 0;"
    // rows 32-47
    "42 45 4 1; 42 45 4 1; 44 47 3 2; 44 47 3 2; 46 49 2 3; 46 49 2 3; 48 51 1 4; 48 51 1 4; 50 52 0 5; 53 43 6 0; 54 "
    "57 5 1; 54 57 5 1; 56 59 4 2; 56 59 4 2; 58 61 3 3; 58 61 3 3;"
    // rows 48-63
    "60 63 2 4; 60 63 2 4; 62 65 1 5; 62 65 1 5; 50 66 0 6; 67 55 7 0; 68 57 6 1; 68 57 6 1; 70 73 5 2; 70 73 5 2; 72 "
    "75 4 3; 72 75 4 3; 74 77 3 4; 74 77 3 4; 76 79 2 5; 76 79 2 5;"
    // rows 64-79
    "62 81 1 6; 62 81 1 6; 64 82 0 7; 83 69 8 0; 84 71 7 1; 84 71 7 1; 86 73 6 2; 86 73 6 2; 44 59 5 3; 44 59 5 3; 58 "
    "61 4 4; 58 61 4 4; 60 49 3 5; 60 49 3 5; 76 89 2 6; 76 89 2 6;"
    // rows 80-95
    "78 91 1 7; 78 91 1 7; 80 92 0 8; 93 69 9 0; 94 87 8 1; 94 87 8 1; 96 45 7 2; 96 45 7 2; 48 99 2 7; 48 99 2 7; 88 "
    "101 1 8; 88 101 1 8; 80 102 0 9; 103 69 10 0; 104 87 9 1; 104 87 9 1;"
    // rows 96-111
    "106 57 8 2; 106 57 8 2; 62 109 2 8; 62 109 2 8; 88 111 1 9; 88 111 1 9; 80 112 0 10; 113 85 11 0; 114 87 10 1; "
    "114 87 10 1; 116 57 9 2; 116 57 9 2; 62 119 2 9; 62 119 2 9; 88 121 1 10; 88 121 1 10;"
    // rows 112-127
    "90 122 0 11; 123 85 12 0; 124 97 11 1; 124 97 11 1; 126 57 10 2; 126 57 10 2; 62 129 2 10; 62 129 2 10; 98 131 1 "
    "11; 98 131 1 11; 90 132 0 12; 133 85 13 0; 134 97 12 1; 134 97 12 1; 136 57 11 2; 136 57 11 2;"
    // rows 128-143
    "62 139 2 11; 62 139 2 11; 98 141 1 12; 98 141 1 12; 90 142 0 13; 143 95 14 0; 144 97 13 1; 144 97 13 1; 68 57 12 "
    "2; 68 57 12 2; 62 81 2 12; 62 81 2 12; 98 147 1 13; 98 147 1 13; 100 148 0 14; 149 95 15 0;"
    // rows 144-159
    "150 107 14 1; 150 107 14 1; 108 151 1 14; 108 151 1 14; 100 152 0 15; 153 95 16 0; 154 107 15 1; 108 155 1 15; "
    "100 156 0 16; 157 95 17 0; 158 107 16 1; 108 159 1 16; 100 160 0 17; 161 105 18 0; 162 107 17 1; 108 163 1 17;"
    // rows 160-175
    "110 164 0 18; 165 105 19 0; 166 117 18 1; 118 167 1 18; 110 168 0 19; 169 105 20 0; 170 117 19 1; 118 171 1 19; "
    "110 172 0 20; 173 105 21 0; 174 117 20 1; 118 175 1 20; 110 176 0 21; 177 105 22 0; 178 117 21 1; 118 179 1 21;"
    // rows 176-191
    "110 180 0 22; 181 115 23 0; 182 117 22 1; 118 183 1 22; 120 184 0 23; 185 115 24 0; 186 127 23 1; 128 187 1 23; "
    "120 188 0 24; 189 115 25 0; 190 127 24 1; 128 191 1 24; 120 192 0 25; 193 115 26 0; 194 127 25 1; 128 195 1 25;"
    // rows 192-207
    "120 196 0 26; 197 115 27 0; 198 127 26 1; 128 199 1 26; 120 200 0 27; 201 115 28 0; 202 127 27 1; 128 203 1 27; "
    "120 204 0 28; 205 115 29 0; 206 127 28 1; 128 207 1 28; 120 208 0 29; 209 125 30 0; 210 127 29 1; 128 211 1 29;"
    // rows 208-223
    "130 212 0 30; 213 125 31 0; 214 137 30 1; 138 215 1 30; 130 216 0 31; 217 125 32 0; 218 137 31 1; 138 219 1 31; "
    "130 220 0 32; 221 125 33 0; 222 137 32 1; 138 223 1 32; 130 224 0 33; 225 125 34 0; 226 137 33 1; 138 227 1 33;"
    // rows 224-239
    "130 228 0 34; 229 125 35 0; 230 137 34 1; 138 231 1 34; 130 232 0 35; 233 125 36 0; 234 137 35 1; 138 235 1 35; "
    "130 236 0 36; 237 125 37 0; 238 137 36 1; 138 239 1 36; 130 240 0 37; 241 125 38 0; 242 137 37 1; 138 243 1 37;"
    // rows 240-255
    "130 244 0 38; 245 135 39 0; 246 137 38 1; 138 247 1 38; 140 248 0 39; 249 135 40 0; 250 69 39 1; 80 251 1 39; 140 "
    "252 0 40; 249 135 41 0; 250 69 40 1; 80 251 1 40; 140 252 0 41; 0 0 0 0; 0 0 0 0; 0 0 0 0;";

TEST(BitHistoryNext, EveryEntryAsWrittenOut) {
  std::string text(kStateText);
  std::istringstream rows(text);
  std::string row;
  int s = 0;
  while (std::getline(rows, row, ';')) {
    std::istringstream fields(row);
    int v[4];
    ASSERT_TRUE(fields >> v[0] >> v[1] >> v[2] >> v[3]) << "row " << s;
    ASSERT_LT(s, 256);
    for (int c = 0; c < 4; c++) EXPECT_EQ(int(kBitHistoryNext[s][c]), v[c]) << "row " << s << " column " << c;
    s++;
  }
  EXPECT_EQ(s, 256);
}

// A second, deliberately plain implementation of the hashed history map:
// raw byte pointers into its own buckets, the victim search interleaved with
// the scan for the check, every step written out per bit position, and its
// own copy of the shared generator (both start from the generator's first
// state, and each map must draw exactly as often and in the same order). The
// real map is driven over real bytes alongside it and must add the same
// inputs, return the same counts and leave the same bucket bytes.
class PlainMap {
 public:
  PlainMap(int bytes, int contexts)
      : bucket_count(bytes >> 6),
        mem(size_t(bytes), 0),
        cur(contexts),
        start(contexts),
        hash(contexts),
        rec(contexts),
        tables(contexts) {
    U8* slot0 = &mem[15];  // byte 0 of slot 0 of bucket 0
    for (int i = 0; i < contexts; i++) {
      cur[i] = start[i] = slot0;
      rec[i] = slot0 + 3;
    }
  }

  void set_context(U32 cx) {
    const int i = set++;
    U32 h = cx * 987654323u + U32(i);
    h = (h << 16) | (h >> 16);
    hash[i] = h * 123456791u + U32(i);
  }

  // Bucket layout: check[7] as 16-bit words at bytes 0..13, mru at 14,
  // slot j at 15 + 7j.
  U8* lookup(int i, U32 v) {
    U8* b = &mem[size_t((hash[i] + v) & U32(bucket_count - 1)) * 64];
    const U16 c = U16(hash[i] >> 16);
    auto check = [&](int j) { return U16(b[2 * j] | b[2 * j + 1] << 8); };
    U8& mru = b[14];
    const int k = mru & 15;
    if (check(k) == c) return b + 15 + 7 * k;
    int victim = -1, lowest = 1000;
    for (int j = 0; j < 7; j++) {
      if (check(j) == c) {
        mru = U8(((mru << 4) | j) & 0xFF);
        return b + 15 + 7 * j;
      }
      if (b[15 + 7 * j] < lowest && j != (mru & 15) && j != (mru >> 4)) {
        lowest = b[15 + 7 * j];
        victim = j;
      }
    }
    mru = U8(0xF0 | victim);
    b[2 * victim] = U8(c & 0xFF);
    b[2 * victim + 1] = U8(c >> 8);
    std::memset(b + 15 + 7 * victim, 0, 7);
    return b + 15 + 7 * victim;
  }

  int mix(std::vector<int>& in, int pb, int k, int c1, int bit) {
    int result = 0;
    for (int i = 0; i < set; i++) {
      // 1. learn
      if (cur[i]) {
        int s = kBitHistoryNext[*cur[i]][bit];
        if (s > 203) {
          const U32 r = rng.next();
          const int m = 32 - ((452 - s) >> 3);
          const U32 low = m == 32 ? r : (r & ((1u << m) - 1));
          if (low != 0) s -= 4;
        }
        *cur[i] = U8(s);
      }
      // 2. move
      if (k >= 2 && rec[i][0] == 0) {
        cur[i] = nullptr;
      } else if (k == 1 || k == 3 || k == 6) {
        cur[i] = start[i] + 1 + (pb & 1);
      } else if (k == 4 || k == 7) {
        cur[i] = start[i] + 3 + (pb & 3);
      } else if (k == 2 || k == 5) {
        start[i] = cur[i] = lookup(i, U32(pb));
      } else {
        start[i] = cur[i] = lookup(i, 1);
        if (start[i][3] == 2) {
          const int y = start[i][4];
          const int t = y + 256;
          U8* u = lookup(i, U32(t >> 6));
          u[0] = U8(1 + ((y >> 5) & 1));
          u[1 + ((y >> 5) & 1)] = U8(1 + ((y >> 4) & 1));
          u[3 + ((y >> 4) & 3)] = U8(1 + ((y >> 3) & 1));
          U8* v = lookup(i, U32(t >> 3));
          v[0] = U8(1 + ((y >> 2) & 1));
          v[1 + ((y >> 2) & 1)] = U8(1 + ((y >> 1) & 1));
          v[3 + ((y >> 1) & 3)] = U8(1 + (y & 1));
          start[i][6] = 0;
        }
        U8* r = rec[i];
        if (r[0] == 0) {
          r[0] = 2;
          r[1] = U8(c1);
        } else if (r[1] != c1) {
          r[0] = 1;
          r[1] = U8(c1);
        } else if (r[0] <= 253) {
          r[0] = U8(r[0] + 2);
        } else if (r[0] == 255) {
          r[0] = 128;
        }
        rec[i] = start[i] + 3;
      }
      // 3. run input
      const int n = rec[i][0], y = rec[i][1];
      int run = 0;
      if (((y + 256) >> (8 - k)) == pb) {
        run = log_table.lookup(U32(n + 1)) << ((n & 1) ? 2 : 3);
        if (((y >> (7 - k)) & 1) == 0) run = -run;
      }
      in.push_back(run);
      // 4. state inputs
      const int s = cur[i] ? *cur[i] : 0;
      const int p = tables[i].predict(s, 1023);
      const int zeros = kBitHistoryNext[s][2], ones = kBitHistoryNext[s][3];
      const int st = prob_to_logit(p) >> 2;
      const int p1 = p >> 4, p0 = 255 - p1;
      in.push_back(st);
      in.push_back(p1 - p0);
      in.push_back(st * ((zeros == 0 ? 1 : 0) - (ones == 0 ? 1 : 0)));
      in.push_back((zeros == 0 ? p1 : 0) - (ones == 0 ? p0 : 0));
      in.push_back((ones == 0 ? p1 : 0) - (zeros == 0 ? p0 : 0));
      if (cur[i] && s > 0) result++;
    }
    if (k == 7) set = 0;
    return result;
  }

  const U8* bytes() const { return mem.data(); }

 private:
  int bucket_count;
  std::vector<U8> mem;
  std::vector<U8*> cur, start;
  std::vector<U32> hash;
  std::vector<U8*> rec;
  std::vector<AdaptiveProbTable> tables;
  int set = 0;
  LaggedXorRng rng;
};

// Real bytes with long repeats (so states climb past 203 and runs reach the
// count limits) and varied text (so buckets fill and slots are replaced).
std::vector<U8> sample_bytes() {
  std::vector<U8> data;
  FILE* f = fopen(ZORVEL_TEST_DATA "/files/source_cpp.txt", "rb");
  if (f) {
    for (int c; (c = getc(f)) != EOF && data.size() < 9000;) data.push_back(U8(c));
    fclose(f);
  }
  for (int i = 0; i < 3000; i++) data.push_back(i % 700 < 600 ? 'a' : U8(i));
  for (int i = 0; i < 3000 && i < int(data.size()); i++) data.push_back(data[i]);
  return data;
}

// Contexts in a fixed order: a constant, orders 1 to 3, a repeat of the
// order-1 value (two contexts sharing buckets) and one that is set only at
// some bytes (so the count of contexts varies from byte to byte).
void run_against_plain_map(int bytes) {
  fill_count_reciprocal();
  // The plain map's generator starts from the first state, so the shared
  // one must not have been drawn yet (each test case runs in its own
  // process).
  {
    LaggedXorRng fresh;
    for (int i = 0; i < 64; i++) ASSERT_EQ(shared_random.word(i), fresh.word(i)) << "shared_random already drawn";
  }
  const int kContexts = 6;
  HashedHistoryMap map(bytes, kContexts);
  PlainMap ref(bytes, kContexts);
  NeuralMixer mixer(6 * kContexts, 1, 1, 0);
  const std::vector<U8> data = sample_bytes();
  ASSERT_GT(data.size(), 9000u);
  U32 c4 = 0;
  int c1 = 0;
  last_bit = 0;
  for (size_t pos = 0; pos < data.size(); pos++) {
    const int c = data[pos];
    for (int k = 0; k < 8; k++) {
      const int pb = (c + 256) >> (8 - k);
      if (k == 0) {
        const U32 ctx[kContexts] = {0, c4 & 0xFF, c4 & 0xFFFF, c4 & 0xFFFFFF, c4 & 0xFF, c4 >> 24};
        const int set = (c4 & 0x300) == 0x100 ? kContexts : kContexts - 1;
        for (int i = 0; i < set; i++) {
          map.set_context(ctx[i]);
          ref.set_context(ctx[i]);
        }
      }
      std::vector<int> want;
      const int want_count = ref.mix(want, pb, k, c1, last_bit);
      const int got_count = map.mix_inputs(mixer, pb, k, c1, last_bit);
      ASSERT_EQ(mixer.inputs_added(), int(want.size())) << "byte " << pos << " bit " << k;
      for (size_t i = 0; i < want.size(); i++)
        ASSERT_EQ(mixer.input(int(i)), want[i]) << "byte " << pos << " bit " << k << " input " << i;
      ASSERT_EQ(got_count, want_count) << "byte " << pos << " bit " << k;
      mixer.train();  // nothing selected: only starts a new bit
      last_bit = (c >> (7 - k)) & 1;
    }
    c1 = c;
    c4 = c4 << 8 | U32(c);
    if (pos % 1024 == 1023 || pos + 1 == data.size()) {
      const U8* got = reinterpret_cast<const U8*>(&map.bucket(0));
      ASSERT_EQ(std::memcmp(got, ref.bytes(), size_t(bytes)), 0) << "buckets differ after byte " << pos;
    }
  }
  // The repeats must have reached the states where the generator is drawn.
  LaggedXorRng fresh;
  EXPECT_NE(shared_random.next(), fresh.next());
}

// Few buckets: slots are replaced all the time, including the slots that
// hold another context's run record and the byte-start slot of a restore.
TEST(HashedHistoryMap, SmallTableEqualsAPlainMapAtEveryBit) { run_against_plain_map(64 * 64); }

TEST(HashedHistoryMap, LargerTableEqualsAPlainMapAtEveryBit) { run_against_plain_map(64 * 4096); }

}  // namespace
