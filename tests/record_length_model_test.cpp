#include <gtest/gtest.h>

#include <string>

#include "core/tables.h"
#include "models/models.h"
#include "models/record_length_model.h"
#include "step/model_step.h"
#include "tests/model_feed.h"
#include "tests/program_runner.h"

namespace {

// Feeds bytes through the detector as the model sees them at byte starts:
// byte i completes at n = i + 1.
void feed(RecordLengthState& st, const std::string& bytes) {
  U32 w = 0;
  for (unsigned char c : bytes) {
    history.at(byte_pos) = c;
    byte_pos++;
    w = ((w << 8) | c) & 0xFFFF;
    st.observe(byte_pos, c);
    st.store(byte_pos, c, int(w));
  }
}

void set_positions(RecordLengthState& st, int b, int p0, int p1, int p2, int p3) {
  st.last_byte_positions[0][b] = p0;
  st.last_byte_positions[1][b] = p1;
  st.last_byte_positions[2][b] = p2;
  st.last_byte_positions[3][b] = p3;
}

struct RecordTest : ::testing::Test {
  void SetUp() override {
    compression_level = 1;
    history.set_size(model_mem() * 8);
    byte_pos = 0;
  }
  RecordLengthState& st = record_length_state();
};

}  // namespace

TEST_F(RecordTest, StartsWithLengthTwoAndCandidatesFourAndThree) {
  EXPECT_EQ(st.record_length, 2);
  EXPECT_EQ(st.record_candidate[0], 4);
  EXPECT_EQ(st.record_candidate[1], 3);
  EXPECT_EQ(st.record_candidate_hits[0] + st.record_candidate_hits[1], 0);
}

// Stored positions 20, 40, 60 and the initial 0: the fourth occurrence at 80
// makes 20 a candidate (a tie of hits places it in slot 1); the first three
// occurrences never do.
TEST_F(RecordTest, FourthEquallySpacedOccurrenceIsACandidate) {
  for (int n : {20, 40, 60}) {
    EXPECT_EQ(st.observe(n, 'x'), 20);
    st.store(n, 'x', 'x');
    EXPECT_EQ(st.record_candidate_hits[1], 0) << n;
  }
  EXPECT_EQ(st.observe(80, 'x'), 20);
  EXPECT_EQ(st.record_candidate[1], 20);
  EXPECT_EQ(st.record_candidate_hits[1], 1);
  EXPECT_EQ(st.record_candidate[0], 4);
  EXPECT_EQ(st.record_candidate_hits[0], 0);
}

// Distances of 2..15 also need the byte 5 and 6 records back; 16 and more
// do not; a run of one byte (distance 1) never counts.
TEST_F(RecordTest, ShortDistancesNeedSevenOccurrences) {
  struct Case {
    int d;
    bool five_back, six_back;
    bool candidate;
  } cases[] = {{5, true, true, true},     {5, true, false, false},  {5, false, true, false}, {15, true, true, true},
               {15, false, false, false}, {16, false, false, true}, {1, true, true, false}};
  for (const Case& c : cases) {
    RecordLengthState s = {{}, {}, 2, {4, 3}, {0, 0}};
    const int n = 1000;
    byte_pos = n;
    set_positions(s, 'q', n - c.d, n - 2 * c.d, n - 3 * c.d, n - 4 * c.d);
    for (int i = 1; i <= 200; i++) history.at(n - i) = 'z';
    history.at(n - 1) = 'q';
    if (c.five_back) history.at(n - 5 * c.d - 1) = 'q';
    if (c.six_back) history.at(n - 6 * c.d - 1) = 'q';
    s.observe(n, 'q');
    EXPECT_EQ(s.record_candidate[1] == c.d && s.record_candidate_hits[1] == 1, c.candidate) << c.d;
  }
}

// Positions and distances wrap as 32-bit ints past 2^31 coded bytes.
TEST_F(RecordTest, DistancesWrapPastTwoToThe31) {
  const int n = int(0x80000005u);
  set_positions(st, 9, int(0x7FFFFFF1u), int(0x7FFFFFDDu), int(0x7FFFFFC9u), int(0x7FFFFFB5u));
  EXPECT_EQ(st.observe(n, 9), 20);
  EXPECT_EQ(st.record_candidate[1], 20);
  EXPECT_EQ(st.record_candidate_hits[1], 1);
}

// A candidate is promoted at the byte start at which its hits reach 16; it
// then keeps counting in its slot without effect, and the other slot is
// promoted when its own count reaches 16, both counts restarting from 0.
TEST_F(RecordTest, PromotionAtSixteenHits) {
  // 'a' every 20 bytes: candidate at its 4th occurrence (n = 80), 16 hits at
  // n = 380.
  std::string period20(20, '.');
  period20[19] = 'a';
  std::string data;
  for (int i = 0; i < 19; i++) data += period20;
  feed(st, data.substr(0, 379));
  EXPECT_EQ(st.record_length, 2);
  EXPECT_EQ(st.record_candidate_hits[1], 15);
  feed(st, data.substr(379, 1));
  EXPECT_EQ(st.record_length, 20);
  EXPECT_EQ(st.record_candidate_hits[1], 0);
  feed(st, data.substr(380));
  EXPECT_EQ(st.record_candidate_hits[1], 0);  // n = 380 only: 19 periods
  for (int i = 0; i < 20; i++) feed(st, period20);
  EXPECT_EQ(st.record_length, 20);
  EXPECT_EQ(st.record_candidate_hits[1], 20);
  // Now 'b' every 30 bytes ('a' gone) takes slot 0 (slot 1 has more hits),
  // at its fifth occurrence since its first was not stored at position 30.
  std::string period30(30, ',');
  period30[29] = 'b';
  for (int i = 0; i < 4; i++) feed(st, period30);
  EXPECT_EQ(st.record_candidate[0], 4);
  feed(st, period30);
  EXPECT_EQ(st.record_candidate[0], 30);
  EXPECT_EQ(st.record_candidate_hits[0], 1);
  for (int i = 0; i < 14; i++) feed(st, period30);
  EXPECT_EQ(st.record_length, 20);
  EXPECT_EQ(st.record_candidate_hits[0], 15);
  feed(st, period30);
  EXPECT_EQ(st.record_length, 30);
  EXPECT_EQ(st.record_candidate_hits[0], 0);
  EXPECT_EQ(st.record_candidate_hits[1], 0);
}

// Fixed-width records of real shape: the line length becomes the record length.
TEST_F(RecordTest, FindsTheLengthOfFixedWidthRecords) {
  std::string data;
  for (int i = 0; i < 120; i++) {
    char line[64];
    snprintf(line, sizeof line, "%06d|%-12s|%9.2f|%c\n", 1000 + 37 * i, i % 3 ? "widget" : "gadget", i * 13.25,
             'A' + i % 5);
    data += line;
  }
  ASSERT_EQ(data.size() % 120, 0u);
  const int width = int(data.size() / 120);
  feed(st, data);
  EXPECT_EQ(st.record_length, width);
}

// The context values at a byte start, with the last four bytes 0x11 0x22
// 0x33 0x44 (newest last) and history bytes back(i) = 0x80 + i.
struct RecordContextTest : RecordTest {
  U32 cx[12];
  void at(int n, int d, int rl, int pair_position) {
    byte_pos = n;
    for (int i = 1; i <= 64; i++) history.at(n - i) = U8(0x80 + i);
    last_four_bytes = 0x11223344;
    record_contexts(cx, n, d, rl, pair_position);
  }
};

// Before any promotion rl is 2: col alternates and A3, C3, D1 read back(2)
// and back(4).
TEST_F(RecordContextTest, LengthTwoReadsTwoAndFourBack) {
  at(1001, 7, 2, 1000);
  const U32 b2 = 0x82, b4 = 0x84, e = U32(log_u32(1) >> 2);
  const U32 want[12] = {1 | 0x44 << 8,
                        e | 0x3344 << 9,
                        b2 << 10 | 2 | b4 << 18,
                        0x3344 | 2 << 8,
                        0x33 | 2 << 16,
                        0x44 | 2 << 8,
                        0x44 << 8 | 7,
                        0x44u << 17 | 0x33 << 9 | e,
                        0x44 << 8 | b2,
                        b2 << 10 | 2 | 1 << 18,
                        0x44 << 10 | 2 | 1 << 18,
                        2 << 12 | 1};
  for (int i = 0; i < 12; i++) EXPECT_EQ(cx[i], want[i]) << i;
  at(1002, 7, 2, 1000);
  EXPECT_EQ(cx[11], 2u << 12);
}

// dc = min(d, 255) whether or not d was a candidate; a distance past 2^31
// stays a negative int (shifted arithmetically).
TEST_F(RecordContextTest, DistanceIsCappedAt255) {
  at(5000, 300, 2, 0);
  EXPECT_EQ(cx[0], 63u | 0x44 << 8);
  EXPECT_EQ(cx[6], 0x44u << 8 | 255);
  at(5000, -5, 2, 0);
  EXPECT_EQ(cx[0], 0xFFFFFFFEu);
  EXPECT_EQ(cx[6], 0xFFFFFFFBu);
}

// Past 2^31 coded bytes: the pair distance is taken unsigned and the column
// is C's remainder of a negative int; wide lengths overlap the byte fields.
TEST_F(RecordContextTest, WrappedPositionsAndWideLengths) {
  const int n = int(0x80000005u);
  at(n, 20, 10, int(0x7FFFFFFBu));
  EXPECT_EQ(cx[1] & 0x1FF, U32(log_u32(10) >> 2));
  EXPECT_EQ(n % 10, -3);
  EXPECT_EQ(cx[11], 0xFFFFFFFDu);  // 10 << 12 lies under the column's bits
  EXPECT_EQ(cx[9], 0xFFF40000u | 0x8Au << 10 | 10);
  at(7000, 20, 0x12345, 0);
  EXPECT_EQ(cx[3], 0x3344u | 0x12345u << 8);
  EXPECT_EQ(cx[5], 0x44u | 0x12345u << 8);
  EXPECT_EQ(cx[11], 0x12345u << 12 | U32(7000 % 0x12345));
}

// Before the first byte start seen the four maps add nothing; after it, 3
// contexts in each of the four maps give 72 inputs at every bit.
TEST_F(RecordTest, ModelAddsSeventyTwoInputsPerBit) {
  start_coding_state(4);
  NeuralMixer m(kMainMixerShape);
  advance_bit(1);
  record_length_model(m);
  EXPECT_EQ(m.inputs_added(), 0);
  for (int bit = 0; bit < 7 + 16; bit++) {
    m.train();
    advance_bit(bit & 1);
    record_length_model(m);
    if (bit >= 6) {
      EXPECT_EQ(m.inputs_added(), 72) << bit;
    }
  }
}

// Real tabular data (CSV and fixed-width records of the time zone table)
// through the built program, where the record length model runs from level 4.
static void tabular_round_trip(int level) {
  TempDir tmp;
  const std::string dir = std::string(ZORVEL_TEST_DATA) + "/tabular/";
  const std::vector<std::string> names = {"zones.csv", "zones_fixed.txt"};
  std::vector<std::string> args = {"-" + std::to_string(level), "a"};
  for (const std::string& n : names) {
    fs::copy_file(dir + n, tmp / n);
    args.push_back(n);
  }
  RunResult r = run_zorvel(tmp.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  fs::create_directory(tmp / "out");
  r = run_zorvel(tmp.path(), {"-d", "a.zorvel", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string& n : names) {
    const std::string want = read_file(dir + n);
    ASSERT_GT(want.size(), 10000u) << n;
    EXPECT_TRUE(read_file(tmp / ("out/" + n)) == want) << n << " differs after extraction";
  }
}

TEST(RecordRoundTrip, TabularDataAtLevel4) { tabular_round_trip(4); }
TEST(RecordRoundTrip, TabularDataAtLevel8) { tabular_round_trip(8); }
