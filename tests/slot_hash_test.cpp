#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/ring_buffer.h"
#include "core/slot_hash.h"
#include "core/tables.h"

namespace {

// With 8 elements every context falls in the one window, and the check of a
// small context value is the value itself.
struct Window {
  SlotHash4 t{8};
  U16 check(int k) {
    U16 c;
    std::memcpy(&c, t.element(k), 2);
    return c;
  }
  int prio(int k) { return t.element(k)[2]; }
  // Claims context c and gives it priority p (it lands at the front).
  void put(U32 c, int p) {
    U8* e = t.find(c);
    e[1] = U8(p);
    e[2] = U8(c);
  }
};

TEST(SlotHash, FirstSearchClaimsTheFirstElementOfItsWindow) {
  SlotHash4 t(64);
  U8* p = t.find(0x00030005);  // window (i * 8) & 63 = 40, check 3 ^ 5
  EXPECT_EQ(p, t.element(40) + 1);
  U16 c;
  std::memcpy(&c, t.element(40), 2);
  EXPECT_EQ(c, 6);
  EXPECT_EQ(t.find(0x00030005), p);
}

TEST(SlotHash, HitMovesToTheFrontAndShiftsTheOthers) {
  Window w;
  for (U32 c = 1; c <= 5; c++) w.put(c, 10 * c);  // front to back: 5 4 3 2 1
  EXPECT_EQ(w.check(0), 5);
  U8* p = w.t.find(2);  // at index 3
  EXPECT_EQ(p, w.t.element(0) + 1);
  const U16 order[] = {2, 5, 4, 3, 1};
  for (int k = 0; k < 5; k++) EXPECT_EQ(w.check(k), order[k]) << k;
  EXPECT_EQ(w.prio(0), 20);
  EXPECT_EQ(w.t.element(0)[3], 2);
}

TEST(SlotHash, EmptyElementIsClaimedBeforeALaterHit) {
  Window w;
  for (U32 c = 1; c <= 3; c++) w.put(c, 1);  // 3 2 1
  w.t.element(1)[2] = 0;                     // 2 loses its priority
  w.t.element(1)[3] = 77;
  U8* p = w.t.find(1);  // stops at the empty element 1, not at 1's own
  EXPECT_EQ(p, w.t.element(0) + 1);
  EXPECT_EQ(w.check(0), 1);
  EXPECT_EQ(p[2], 77);  // data bytes kept
  EXPECT_EQ(w.check(1), 3);
  EXPECT_EQ(w.check(2), 1);  // the old element of 1 stays behind
}

// A full window: the new context enters at the front with zero data, and the
// lower priority of the last two is dropped (the last on a tie).
TEST(SlotHash, FullWindowDropsTheLowerOfTheLastTwo) {
  struct Case {
    int p6, p7;
    U16 survivor;
  } cases[] = {{5, 5, 2}, {4, 5, 1}, {6, 5, 2}};
  for (const Case& c : cases) {
    Window w;
    for (U32 x = 1; x <= 8; x++) w.put(x, 9);  // 8 7 ... 1
    w.t.element(6)[2] = U8(c.p6);              // context 2
    w.t.element(7)[2] = U8(c.p7);              // context 1
    U8* p = w.t.find(42);
    EXPECT_EQ(p, w.t.element(0) + 1);
    EXPECT_EQ(w.check(0), 42);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(w.check(7), c.survivor) << c.p6 << " " << c.p7;
    EXPECT_EQ(w.check(1), 8);
  }
}

TEST(SlotHash, NineByteElementsMoveWhole) {
  SlotHash9 t(8);
  for (U32 c = 1; c <= 3; c++) {
    U8* e = t.find(c);
    for (int b = 1; b <= 7; b++) e[b] = U8(c * 10 + b);
  }
  U8* e = t.find(1);
  for (int b = 1; b <= 7; b++) EXPECT_EQ(e[b], 10 + b);
  EXPECT_EQ(t.element(1)[2], 31);
}

struct History {
  History() { history.set_size(1 << 16); }
  void push(int c) {
    history.at(byte_pos) = U8(c);
    byte_pos++;
  }
};

TEST(RunHistoryMap, RunCountsAndPrediction) {
  History h;
  compression_level = 1;
  RunHistoryMap run(1 << 12);
  bit_pos = 0;
  partial_byte = 1;
  EXPECT_EQ(run.predict(), 0);  // count 0: log of 1 is 0
  std::vector<int> counts;
  for (int i = 0; i < 260; i++) {
    h.push('m');
    run.set_context(0x1234);
    counts.push_back(run.run_count());
  }
  // The first byte lands in element 0 (claimed at construction), then the
  // context's own element counts 1, 2, 3, ... up to 255.
  for (int i = 1; i < 260; i++) EXPECT_EQ(counts[i], i < 255 ? i : 255) << i;
  h.push('n');
  run.set_context(0x1234);
  EXPECT_EQ(run.run_count(), 1);
  EXPECT_EQ(run.run_byte(), 'n');
  // 'n' = 0x6E: bit 7 is 0, bit 6 is 1.
  const int v = 8 * log_table.lookup(2);
  EXPECT_EQ(run.predict(), -v);
  bit_pos = 1, partial_byte = 2;
  EXPECT_EQ(run.predict(), v);
  bit_pos = 2, partial_byte = 6;  // 0b11 disagrees with 0b01
  EXPECT_EQ(run.predict(), 0);
  NeuralMixer m(8, 1, 1, 0);
  EXPECT_EQ(run.mix(m), 1);
  EXPECT_EQ(m.inputs_added(), 1);
}

}  // namespace
