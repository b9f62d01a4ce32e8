#include "core/history_map.h"

#include <cstddef>
#include <cstring>

#include "core/prefetch.h"
#include "core/ring_buffer.h"
#include "core/tables.h"

// The bit-history state machine. Row s: next state after a 0 bit, next state
// after a 1 bit, then the number of zeros and of ones the state stands for.
// State 0 is the empty history; no transition leads above 252 and rows 253 to
// 255 are unused. For s in 204..252, state s - 4 has the same counts with the
// larger one lowered by one: the map steps down to it at random, so long runs
// keep some room to adapt.
// Four states a row, as laid out by hand.
// clang-format off
const U8 kBitHistoryNext[256][4] = {
    {1, 2, 0, 0}, {3, 5, 1, 0}, {4, 6, 0, 1}, {7, 10, 2, 0},
    {8, 12, 1, 1}, {9, 13, 1, 1}, {11, 14, 0, 2}, {15, 19, 3, 0},
    {16, 23, 2, 1}, {17, 24, 2, 1}, {18, 25, 2, 1}, {20, 27, 1, 2},
    {21, 28, 1, 2}, {22, 29, 1, 2}, {26, 30, 0, 3}, {31, 33, 4, 0},
    {32, 35, 3, 1}, {32, 35, 3, 1}, {32, 35, 3, 1}, {32, 35, 3, 1},
    {34, 37, 2, 2}, {34, 37, 2, 2}, {34, 37, 2, 2}, {34, 37, 2, 2},
    {34, 37, 2, 2}, {34, 37, 2, 2}, {36, 39, 1, 3}, {36, 39, 1, 3},
    {36, 39, 1, 3}, {36, 39, 1, 3}, {38, 40, 0, 4}, {41, 43, 5, 0},
    {42, 45, 4, 1}, {42, 45, 4, 1}, {44, 47, 3, 2}, {44, 47, 3, 2},
    {46, 49, 2, 3}, {46, 49, 2, 3}, {48, 51, 1, 4}, {48, 51, 1, 4},
    {50, 52, 0, 5}, {53, 43, 6, 0}, {54, 57, 5, 1}, {54, 57, 5, 1},
    {56, 59, 4, 2}, {56, 59, 4, 2}, {58, 61, 3, 3}, {58, 61, 3, 3},
    {60, 63, 2, 4}, {60, 63, 2, 4}, {62, 65, 1, 5}, {62, 65, 1, 5},
    {50, 66, 0, 6}, {67, 55, 7, 0}, {68, 57, 6, 1}, {68, 57, 6, 1},
    {70, 73, 5, 2}, {70, 73, 5, 2}, {72, 75, 4, 3}, {72, 75, 4, 3},
    {74, 77, 3, 4}, {74, 77, 3, 4}, {76, 79, 2, 5}, {76, 79, 2, 5},
    {62, 81, 1, 6}, {62, 81, 1, 6}, {64, 82, 0, 7}, {83, 69, 8, 0},
    {84, 71, 7, 1}, {84, 71, 7, 1}, {86, 73, 6, 2}, {86, 73, 6, 2},
    {44, 59, 5, 3}, {44, 59, 5, 3}, {58, 61, 4, 4}, {58, 61, 4, 4},
    {60, 49, 3, 5}, {60, 49, 3, 5}, {76, 89, 2, 6}, {76, 89, 2, 6},
    {78, 91, 1, 7}, {78, 91, 1, 7}, {80, 92, 0, 8}, {93, 69, 9, 0},
    {94, 87, 8, 1}, {94, 87, 8, 1}, {96, 45, 7, 2}, {96, 45, 7, 2},
    {48, 99, 2, 7}, {48, 99, 2, 7}, {88, 101, 1, 8}, {88, 101, 1, 8},
    {80, 102, 0, 9}, {103, 69, 10, 0}, {104, 87, 9, 1}, {104, 87, 9, 1},
    {106, 57, 8, 2}, {106, 57, 8, 2}, {62, 109, 2, 8}, {62, 109, 2, 8},
    {88, 111, 1, 9}, {88, 111, 1, 9}, {80, 112, 0, 10}, {113, 85, 11, 0},
    {114, 87, 10, 1}, {114, 87, 10, 1}, {116, 57, 9, 2}, {116, 57, 9, 2},
    {62, 119, 2, 9}, {62, 119, 2, 9}, {88, 121, 1, 10}, {88, 121, 1, 10},
    {90, 122, 0, 11}, {123, 85, 12, 0}, {124, 97, 11, 1}, {124, 97, 11, 1},
    {126, 57, 10, 2}, {126, 57, 10, 2}, {62, 129, 2, 10}, {62, 129, 2, 10},
    {98, 131, 1, 11}, {98, 131, 1, 11}, {90, 132, 0, 12}, {133, 85, 13, 0},
    {134, 97, 12, 1}, {134, 97, 12, 1}, {136, 57, 11, 2}, {136, 57, 11, 2},
    {62, 139, 2, 11}, {62, 139, 2, 11}, {98, 141, 1, 12}, {98, 141, 1, 12},
    {90, 142, 0, 13}, {143, 95, 14, 0}, {144, 97, 13, 1}, {144, 97, 13, 1},
    {68, 57, 12, 2}, {68, 57, 12, 2}, {62, 81, 2, 12}, {62, 81, 2, 12},
    {98, 147, 1, 13}, {98, 147, 1, 13}, {100, 148, 0, 14}, {149, 95, 15, 0},
    {150, 107, 14, 1}, {150, 107, 14, 1}, {108, 151, 1, 14}, {108, 151, 1, 14},
    {100, 152, 0, 15}, {153, 95, 16, 0}, {154, 107, 15, 1}, {108, 155, 1, 15},
    {100, 156, 0, 16}, {157, 95, 17, 0}, {158, 107, 16, 1}, {108, 159, 1, 16},
    {100, 160, 0, 17}, {161, 105, 18, 0}, {162, 107, 17, 1}, {108, 163, 1, 17},
    {110, 164, 0, 18}, {165, 105, 19, 0}, {166, 117, 18, 1}, {118, 167, 1, 18},
    {110, 168, 0, 19}, {169, 105, 20, 0}, {170, 117, 19, 1}, {118, 171, 1, 19},
    {110, 172, 0, 20}, {173, 105, 21, 0}, {174, 117, 20, 1}, {118, 175, 1, 20},
    {110, 176, 0, 21}, {177, 105, 22, 0}, {178, 117, 21, 1}, {118, 179, 1, 21},
    {110, 180, 0, 22}, {181, 115, 23, 0}, {182, 117, 22, 1}, {118, 183, 1, 22},
    {120, 184, 0, 23}, {185, 115, 24, 0}, {186, 127, 23, 1}, {128, 187, 1, 23},
    {120, 188, 0, 24}, {189, 115, 25, 0}, {190, 127, 24, 1}, {128, 191, 1, 24},
    {120, 192, 0, 25}, {193, 115, 26, 0}, {194, 127, 25, 1}, {128, 195, 1, 25},
    {120, 196, 0, 26}, {197, 115, 27, 0}, {198, 127, 26, 1}, {128, 199, 1, 26},
    {120, 200, 0, 27}, {201, 115, 28, 0}, {202, 127, 27, 1}, {128, 203, 1, 27},
    {120, 204, 0, 28}, {205, 115, 29, 0}, {206, 127, 28, 1}, {128, 207, 1, 28},
    {120, 208, 0, 29}, {209, 125, 30, 0}, {210, 127, 29, 1}, {128, 211, 1, 29},
    {130, 212, 0, 30}, {213, 125, 31, 0}, {214, 137, 30, 1}, {138, 215, 1, 30},
    {130, 216, 0, 31}, {217, 125, 32, 0}, {218, 137, 31, 1}, {138, 219, 1, 31},
    {130, 220, 0, 32}, {221, 125, 33, 0}, {222, 137, 32, 1}, {138, 223, 1, 32},
    {130, 224, 0, 33}, {225, 125, 34, 0}, {226, 137, 33, 1}, {138, 227, 1, 33},
    {130, 228, 0, 34}, {229, 125, 35, 0}, {230, 137, 34, 1}, {138, 231, 1, 34},
    {130, 232, 0, 35}, {233, 125, 36, 0}, {234, 137, 35, 1}, {138, 235, 1, 35},
    {130, 236, 0, 36}, {237, 125, 37, 0}, {238, 137, 36, 1}, {138, 239, 1, 36},
    {130, 240, 0, 37}, {241, 125, 38, 0}, {242, 137, 37, 1}, {138, 243, 1, 37},
    {130, 244, 0, 38}, {245, 135, 39, 0}, {246, 137, 38, 1}, {138, 247, 1, 38},
    {140, 248, 0, 39}, {249, 135, 40, 0}, {250, 69, 39, 1}, {80, 251, 1, 39},
    {140, 252, 0, 40}, {249, 135, 41, 0}, {250, 69, 40, 1}, {80, 251, 1, 40},
    {140, 252, 0, 41}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
};
// clang-format on

namespace {

// The state inputs 2 to 5 (of the five) for one kind of state and p1: the
// second is the factor of st that gives the third input, which is written
// over it.
struct StateInputRow {
  short odds, st_factor, third, fourth;
};

// Per state above 203, the low m bits of a draw that keep the state: m =
// 32 - ((452 - s) >> 3), so the state steps down unless the draw shifted
// left by 32 - m is zero.
struct StepDownMasks {
  U8 low_bits[256];
  constexpr StepDownMasks() : low_bits{} {
    for (int s = 204; s < 256; s++) low_bits[s] = U8((1u << (32 - ((452 - s) >> 3))) - 1);
  }
};
constexpr StepDownMasks kStepDownMask;

// Fixed tables of the map's inputs, filled on the first map's construction
// (they read the logit and log tables, which exist by then).
struct MapInputTables {
  bool built;
  // The first state input, logit(p) >> 2, for every 12-bit p.
  short stretch[4096];
  // The run input by run count and next bit of the run byte, 2n + bit: the
  // log of n + 1, times 4 for an odd count and 8 for an even one, negated
  // when the run byte's next bit is 0.
  short run_vote[512];
  // Per state, the first of the 256 rows of its kind: counts of both bits,
  // no zeros yet, no ones yet, or neither (state 0 and the unused rows).
  U16 row_of_state[256];
  StateInputRow rows[4 * 256];
};
MapInputTables kMapInputs;

void build_input_tables() {
  MapInputTables& t = kMapInputs;
  if (t.built) return;
  for (int p = 0; p < 4096; p++) t.stretch[p] = short(prob_to_logit(p) >> 2);
  for (int n = 0; n < 256; n++) {
    const int vote = log_table.lookup(U32(n + 1)) << (3 - (n & 1));
    t.run_vote[2 * n] = short(-vote);
    t.run_vote[2 * n + 1] = short(vote);
  }
  for (int s = 0; s < 256; s++) {
    const int kind = (kBitHistoryNext[s][2] == 0 ? 1 : 0) | (kBitHistoryNext[s][3] == 0 ? 2 : 0);
    t.row_of_state[s] = U16(kind * 256);
  }
  // p0 = 255 - p1 in the inputs below.
  for (int p1 = 0; p1 < 256; p1++) {
    const short odds = short(2 * p1 - 255);
    t.rows[p1] = {odds, 0, 0, 0};                               // both bits seen
    t.rows[256 + p1] = {odds, 1, short(p1), short(p1 - 255)};   // no zeros
    t.rows[512 + p1] = {odds, -1, short(p1 - 255), short(p1)};  // no ones
    t.rows[768 + p1] = {odds, 0, odds, odds};                   // neither
  }
  t.built = true;
}

// The five state inputs of state s whose table entry is e, written to
// out[0..4].
[[gnu::always_inline]] inline void state_inputs(short* out, U32 s, U32 e) {
  const MapInputTables& t = kMapInputs;
  const int st = t.stretch[e >> 20];
  const StateInputRow& row = t.rows[t.row_of_state[s] + (e >> 24)];
  out[0] = short(st);
  std::memcpy(out + 1, &row, sizeof row);
  out[2] = short(st * row.st_factor);
}

}  // namespace

U8* SlotBucket::lookup_scan(U16 c) {
  const int recent = mru & 15;
#ifdef ZORVEL_SSE2
  // All seven checks at once; the lowest matching index is the one the
  // scan in order would meet first.
  const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(check));
  const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(lanes, _mm_set1_epi16(short(c)))) & 0x3FFF;
  if (hits) {
    const int j = __builtin_ctz(unsigned(hits)) >> 1;
    mru = U8((mru << 4) | j);
    return slot[j];
  }
#else
  for (int j = 0; j < 7; j++) {
    if (check[j] == c) {
      mru = U8((mru << 4) | j);
      return slot[j];
    }
  }
#endif
  // No slot holds c. Only slots outside the two most recent compete; the
  // first of equal minima wins. Each slot as its priority above its index,
  // so the least value names the lowest priority and, among equal ones, the
  // first slot; the two most recent slots (15 names none) are put above
  // every candidate. No branch: the victim is unpredictable.
  int key[16];
#pragma GCC unroll 7
  for (int j = 0; j < 7; j++) key[j] = slot[j][0] << 3 | j;
  key[recent] = 0x7FF;
  key[mru >> 4] = 0x7FF;
  int least = key[0];
#pragma GCC unroll 6
  for (int j = 1; j < 7; j++) least = key[j] < least ? key[j] : least;
  const int victim = least & 7;
  mru = U8(0xF0 | victim);
  check[victim] = c;
  for (int b = 0; b < 7; b++) slot[victim][b] = 0;
  return slot[victim];
}

HashedHistoryMap::HashedHistoryMap(int bytes, int contexts)
    : context_count(contexts), buckets(bytes >> 6), context_states(contexts), state_entries(contexts * 256) {
  // One table of 256 entries per context, all at probability one half with
  // count 0; the context hashes are a plain allocation, not counted.
  for (int i = 0; i < state_entries.size(); i++) state_entries[i] = 0x80000000u;
  hashes = new U32[contexts]();
  build_input_tables();
  // Every context starts on byte 0 of slot 0 of bucket 0, its run record on
  // byte 3 of that slot.
  const U32 slot0 = U32(offsetof(SlotBucket, slot));
  for (int i = 0; i < contexts; i++) {
    context_states[i].state_at = slot0;
    context_states[i].slot = slot0;
    context_states[i].run = slot0 + 3;
  }
}

HashedHistoryMap::~HashedHistoryMap() { delete[] hashes; }

namespace {

// Byte offset from bucket 0 of byte 0 of the slot of the context with hash
// h for partial byte value v.
[[gnu::always_inline]] inline U32 slot_at(SlotBucket* bucket0, U32 mask, U32 h, U32 v) {
  const U32 b = (h + v) & mask;
  SlotBucket& bucket = bucket0[b];
  const U16 c = U16(h >> 16);
  const int recent = bucket.mru & 15;
  // The most recent slot's offset straight from the bucket index.
  if (bucket.check[recent] == c) return b * 64 + U32(offsetof(SlotBucket, slot) + 7 * recent);
  return U32(bucket.lookup_scan(c) - reinterpret_cast<U8*>(bucket0));
}

// The run count after the byte it records is seen again: up by 2 to 254,
// which stays, while 255 (a changed byte seen 127 times) falls to 128; a
// fresh record (count 0) starts at 2.
struct RunRepeats {
  U8 next[256];
  constexpr RunRepeats() : next{} {
    for (int n = 0; n < 256; n++) next[n] = U8(n <= 253 ? n + 2 : n == 254 ? 254 : 128);
  }
};
constexpr RunRepeats kRunRepeat;

}  // namespace

U32 HashedHistoryMap::find_slot(U32 h, U32 v) { return slot_at(buckets.ptr(), U32(buckets.size() - 1), h, v); }

int HashedHistoryMap::mix(NeuralMixer& m) { return mix_inputs(m, partial_byte, bit_pos, history.back(1), last_bit); }

[[gnu::always_inline]] inline U32 HashedHistoryMap::byte_start(ContextState& c, U32 h, int c1, SlotBucket* bucket0,
                                                               U32 mask) {
  U8* const mem = reinterpret_cast<U8*>(bucket0);
  const U32 start = slot_at(bucket0, mask, h, 1);
  // A context that has completed exactly one byte gets the states of that
  // byte's lower six bits rebuilt in its middle and final slots, so the
  // second occurrence predicts them at once.
  if (mem[start + 3] == 2) restore(h, start);
  // The run update belongs to the record of the previous byte. A record of
  // another byte (or a fresh one) starts again at 1 (2 when fresh).
  U8* rec = mem + c.run;
  const int n = rec[0];
  const U32 repeat = kRunRepeat.next[n], other = U32(1 + (n == 0));
  const U32 same = 0u - U32(rec[1] == c1);  // no branch: hard to predict
  rec[0] = U8((repeat & same) | (other & ~same));
  rec[1] = U8(c1);
  c.run = start + 3;
  return start;
}

void HashedHistoryMap::restore(U32 h, U32 start) {
  U8* const mem = base();
  const int y = mem[start + 4];
  const U32 t = U32(y) + 256;
  U8* u = mem + find_slot(h, t >> 6);
  const int b5 = (y >> 5) & 1, b4 = (y >> 4) & 1, b3 = (y >> 3) & 1;
  u[0] = U8(1 + b5);
  u[1 + b5] = U8(1 + b4);
  u[3 + ((y >> 4) & 3)] = U8(1 + b3);
  U8* v = mem + find_slot(h, t >> 3);
  const int b2 = (y >> 2) & 1, b1 = (y >> 1) & 1, b0 = y & 1;
  v[0] = U8(1 + b2);
  v[1 + b2] = U8(1 + b1);
  v[3 + ((y >> 1) & 3)] = U8(1 + b0);
  mem[start + 6] = 0;
}

int HashedHistoryMap::mix_inputs(NeuralMixer& m, int pb, int k, int c1, int bit) {
  const int count = ctx_set_count;
  mix_bit(m, pb, k, c1, bit);
  // Each context's chosen entry is the state that its inputs came from (0
  // for a context without one), so the count needs no pass of its own in
  // the loop.
  const ContextState* const ctx = context_states.ptr();
  int known = 0;
  for (int i = 0; i < count; i++) known += ctx[i].chosen != 0;
  return known;
}

void HashedHistoryMap::add_inputs(NeuralMixer& m) {
  // The byte just completed matters only at a byte start.
  mix_bit(m, partial_byte, bit_pos, bit_pos == 0 ? history.back(1) : 0, last_bit);
}

void HashedHistoryMap::mix_bit(NeuralMixer& m, int pb, int k, int c1, int bit) {
  // One loop per bit position and last bit, so that the choice of step 2,
  // the shifts of the run input and the state step's column are fixed
  // within the loop.
  switch (k * 2 + (bit & 1)) {
    case 0:
      return mix_at<0, 0>(m, pb, c1);
    case 1:
      return mix_at<0, 1>(m, pb, c1);
    case 2:
      return mix_at<1, 0>(m, pb, c1);
    case 3:
      return mix_at<1, 1>(m, pb, c1);
    case 4:
      return mix_at<2, 0>(m, pb, c1);
    case 5:
      return mix_at<2, 1>(m, pb, c1);
    case 6:
      return mix_at<3, 0>(m, pb, c1);
    case 7:
      return mix_at<3, 1>(m, pb, c1);
    case 8:
      return mix_at<4, 0>(m, pb, c1);
    case 9:
      return mix_at<4, 1>(m, pb, c1);
    case 10:
      return mix_at<5, 0>(m, pb, c1);
    case 11:
      return mix_at<5, 1>(m, pb, c1);
    case 12:
      return mix_at<6, 0>(m, pb, c1);
    case 13:
      return mix_at<6, 1>(m, pb, c1);
    case 14:
      return mix_at<7, 0>(m, pb, c1);
    default:
      return mix_at<7, 1>(m, pb, c1);
  }
}

template <int K, int BIT>
void HashedHistoryMap::mix_at(NeuralMixer& m, int pb, int c1) {
  // Byte stores into the buckets may alias anything, so every array the
  // loop reads is held in a local pointer rather than reloaded per store.
  U8* const mem = base();
  ContextState* const ctx = context_states.ptr();
  const U32* const hash = hashes;
  U32* entries = state_entries.ptr();
  SlotBucket* const bucket0 = buckets.ptr();
  const U32 bucket_mask = U32(buckets.size() - 1);
  // The run byte's top K + 1 bits, XORed with this, give 0 or 1 exactly when
  // its top K bits are those coded so far; the result is then its next bit.
  const int prefix = (pb ^ (1 << K)) << 1;
  const int count = ctx_set_count;
  short* out = m.input_tail();
  for (int i = 0; i < count; i++, out += 6, entries += 256) {
    ContextState& c = ctx[i];
    // 1. Teach the state that predicted the bit just coded.
    U32 cp = c.state_at;
    if (cp != kNoState) {
      U8& s = mem[cp];
      int next = kBitHistoryNext[s][BIT];
      // High states step down by 4 unless the low m bits of a draw are all
      // zero, m growing from 1 at 204 to 7 at 245..252.
      if (next > 203 && (shared_random.next() & kStepDownMask.low_bits[next]) != 0) next -= 4;
      s = U8(next);
    }

    U32 s = 0;
    int run_input = 0;
    if (K >= 2 && mem[c.run] == 0) {
      // 2. A context that never completed a byte keeps states only for
      // positions 0 and 1; its run count 0 votes nothing.
      cp = kNoState;
    } else {
      // 2. Move to the state of the coming bit.
      if (K == 1 || K == 3 || K == 6) {
        if (K == 1) {
          // The lookup at position 2 takes one of the two adjacent buckets
          // for partial byte 2pb and 2pb + 1 (the line after the last
          // bucket, where the second wraps to bucket 0, is only a wasted
          // hint).
          const SlotBucket* b = &bucket0[(hash[i] + U32(pb * 2)) & bucket_mask];
          prefetch_line(b);
          prefetch_line(b + 1);
        }
        cp = c.slot + 1 + U32(pb & 1);
      } else if (K == 4 || K == 7) {
        if (K == 4) {  // the same for the lookup at position 5
          const SlotBucket* b = &bucket0[(hash[i] + U32(pb * 2)) & bucket_mask];
          prefetch_line(b);
          prefetch_line(b + 1);
        }
        cp = c.slot + 3 + U32(pb & 3);
      } else if (K == 2 || K == 5) {
        cp = c.slot = slot_at(bucket0, bucket_mask, hash[i], U32(pb));
      } else {  // 0: byte start
        cp = c.slot = byte_start(c, hash[i], c1, bucket0, bucket_mask);
      }
      // 3. Run input: a vote for the next bit of the run byte while the
      // bits so far agree with it.
      // The count and the byte as one value, the byte above: its top bits
      // shifted down are the run byte's.
      const U8* rec = mem + c.run;
      const U32 run = U32(rec[0]) | U32(rec[1]) << 8;
      // At position 0 (partial byte 1) no bits are coded yet: x is the run
      // byte's top bit.
      const int x = K == 0 ? int(run >> 15) : int(run >> (15 - K)) ^ prefix;
      // Without a branch (the agreement is hard to predict): a disagreeing
      // run byte reads entry 0, the vote of count 0, which is 0.
      const U32 agree = 0u - U32(U32(x) < 2u);
      run_input = kMapInputs.run_vote[(2 * (run & 255) + U32(x)) & agree];
      s = mem[cp];
    }
    c.state_at = cp;
    out[0] = short(run_input);

    // 4. State inputs, also for a context without a state (state 0),
    // through the context's own table.
    U32& last = entries[c.chosen];
    c.chosen = s;
    last = AdaptiveProbTable::trained(last, 1023, BIT);
    state_inputs(out + 1, s, entries[s]);
  }
  m.commit_inputs(6 * count);
  if (K == 7) ctx_set_count = 0;
}

int HashedHistoryMap::mix_state(NeuralMixer& m, int s, AdaptiveProbTable& table) {
  build_input_tables();
  state_inputs(m.input_tail(), U32(s), U32(table.predict(s, 1023)) << 20);
  m.commit_inputs(5);
  return s > 0;
}
