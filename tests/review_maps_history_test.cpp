#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/history_map.h"
#include "core/tables.h"

namespace {

// A second, deliberately plain transcription of the hashed history map:
// raw byte pointers into its own buckets, the victim search interleaved with
// the scan for the check, every step written out per bit position, and its
// own copy of the shared generator (both start from the generator's first
// state, and each map must draw exactly as often and in the same order). The
// real map is driven over real bytes alongside it and must add the same
// inputs, return the same counts and leave the same bucket bytes.
class ReferenceMap {
 public:
  ReferenceMap(int bytes, int contexts)
      : bucket_count(bytes >> 6), mem(size_t(bytes), 0), cur(contexts), start(contexts), hash(contexts),
        rec(contexts), tables(contexts) {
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
void run_against_reference(int bytes) {
  fill_count_reciprocal();
  // The reference's generator starts from the first state, so the shared
  // one must not have been drawn yet (each test case runs in its own
  // process).
  {
    LaggedXorRng fresh;
    for (int i = 0; i < 64; i++) ASSERT_EQ(shared_random.word(i), fresh.word(i)) << "shared_random already drawn";
  }
  const int kContexts = 6;
  HashedHistoryMap map(bytes, kContexts);
  ReferenceMap ref(bytes, kContexts);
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
TEST(ReviewMapsHistory, SmallTableEqualsThePlainTranscription) { run_against_reference(64 * 64); }

TEST(ReviewMapsHistory, LargerTableEqualsThePlainTranscription) { run_against_reference(64 * 4096); }

}  // namespace
