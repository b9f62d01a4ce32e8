// The JPEG model's marker parse, Huffman table build and MCU layout, fed
// through the coding state bit by bit as the coder would.
#include <gtest/gtest.h>

#include "jpeg_feed.h"

namespace {

// The standard luminance DC table of ITU-T T.81, K.3.
const std::vector<int> kDcCounts{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const Bytes kDcValues{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

Bytes dht(const std::vector<Bytes>& tables) {
  Bytes p;
  for (const Bytes& t : tables) p.insert(p.end(), t.begin(), t.end());
  Bytes b;
  segment(b, 0xC4, p);
  return b;
}

Bytes dc_table(int id) { return huffman_table(0, id, kDcCounts, kDcValues); }
Bytes ac_table(int id) { return huffman_table(1, id, kDcCounts, kDcValues); }

// SOI/APP0, DQT, SOF0, DHT, SOS for the given components.
Bytes header(int width, const std::vector<FrameComponent>& frame, const std::vector<ScanComponent>& scan,
             const Bytes& tables = dht({dc_table(0), ac_table(0), dc_table(1), ac_table(1)})) {
  return cat({soi_app0(), dqt({{0, 2}, {1, 3}}), sof0(width, 16, frame), tables, sos(scan)});
}

class JpegParse : public ::testing::Test {
 protected:
  void SetUp() override { start_coding_state(1); }
  JpegState& s = jpeg_model_state();
  JpegFeed feed;
};

TEST_F(JpegParse, ZigzagTablesFollowTheStandardWalk) {
  int k = 0;
  for (int d = 0; d < 15; d++) {
    for (int i = 0; i <= d; i++) {
      const int a = d & 1 ? i : d - i;  // odd diagonals run downward
      const int r = a, c = d - a;
      if (r > 7 || c > 7) continue;
      EXPECT_EQ(kZigzagRow[k], r) << k;
      EXPECT_EQ(kZigzagCol[k], c) << k;
      k++;
    }
  }
  EXPECT_EQ(k, 64);
}

TEST_F(JpegParse, HuffmanTablesAreRebuiltAtTheFirstScanBit) {
  const Bytes h = header(16, {{1, 0x11, 0}}, {{1, 0x00}});
  feed.bytes(h);
  EXPECT_EQ(s.state, 2);
  EXPECT_EQ(s.scan_start, int(h.size()));
  EXPECT_EQ(s.dht_count, 1);
  feed.bit(0);
  EXPECT_EQ(s.state, 2);
  // first, end, value index of lengths 1..16 of the DC table 0.
  const int expected[16][3] = {{0, 0, 0},        {0, 1, 0},          {2, 7, 1},          {14, 15, 6},
                               {30, 31, 7},      {62, 63, 8},        {126, 127, 9},      {254, 255, 10},
                               {510, 511, 11},   {1022, 1022, 12},   {2044, 2044, 12},   {4088, 4088, 12},
                               {8176, 8176, 12}, {16352, 16352, 12}, {32704, 32704, 12}, {65408, 65408, 12}};
  for (int L = 0; L < 16; L++) {
    EXPECT_EQ(s.huff_tables[L].first, U32(expected[L][0])) << L;
    EXPECT_EQ(s.huff_tables[L].end, U32(expected[L][1])) << L;
    EXPECT_EQ(s.huff_tables[L].value_index, expected[L][2]) << L;
  }
  // The AC table 0 (class 1) is table 4: entries 64.., values from 1024.
  EXPECT_EQ(s.huff_tables[64 + 2].first, 2u);
  EXPECT_EQ(s.huff_tables[64 + 2].value_index, 1024 + 1);
  // All 256 value bytes are copied as the ring holds them: past the DC
  // table's 12 values come the next table's bytes and then the SOS.
  const int p = s.dht_pos[0] + 4;
  for (int i = 0; i < 256; i++) ASSERT_EQ(s.huff_values[i], history.at(p + 17 + i)) << i;
  EXPECT_EQ(s.huff_values[12], 0x10);  // the AC table's table byte
  // The tables of ids 2 and 3 stay zero.
  EXPECT_EQ(s.huff_tables[16 * 2 + 5].end, 0u);
}

struct LayoutCase {
  const char* name;
  int width;
  std::vector<FrameComponent> frame;
  std::vector<ScanComponent> scan;
  std::vector<int> back_blocks;  // back distance of each block, in blocks
  std::vector<int> component;
  int mcus_per_row;
};

TEST_F(JpegParse, McuLayoutExamples) {
  const std::vector<LayoutCase> cases{
      {"4:2:0",
       1000,
       {{1, 0x22, 0}, {2, 0x11, 1}, {3, 0x11, 1}},
       {{1, 0x00}, {2, 0x11}, {3, 0x11}},
       {3, 1, 1, 1, 6, 6},
       {0, 0, 0, 0, 1, 2},
       63},
      {"one component 2x2", 0, {{1, 0x22, 0}}, {{1, 0x00}}, {1, 1, 1, 1}, {0, 0, 0, 0}, 1},
      {"grey", 150, {{7, 0x11, 0}}, {{7, 0x00}}, {1}, {0}, 19},
      {"4:2:2 width 173",
       173,
       {{1, 0x21, 0}, {2, 0x11, 1}, {3, 0x11, 1}},
       {{1, 0x00}, {2, 0x11}, {3, 0x11}},
       {3, 1, 4, 4},
       {0, 0, 1, 2},
       11},
      // A scan listing only the second frame component.
      {"scan of one of three", 64, {{1, 0x22, 0}, {2, 0x12, 1}, {3, 0x11, 1}}, {{2, 0x11}}, {1, 1}, {0, 0}, 8},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    feed.bytes(header(c.width, c.frame, c.scan));
    feed.bit(0);
    ASSERT_EQ(s.state, 2);
    const int n = int(c.back_blocks.size());
    EXPECT_EQ(s.mcu_size, 64 * n);
    EXPECT_EQ(s.mcus_per_row, c.mcus_per_row);
    for (int b = 0; b < n; b++) {
      EXPECT_EQ(s.block_back_distance[b], 64 * c.back_blocks[b]) << b;
      EXPECT_EQ(s.block_component[b], c.component[b]) << b;
    }
    // Finish the byte and end the image so that the next case starts fresh.
    for (int i = 0; i < 7; i++) feed.bit(1);
    feed.bytes({0xFF, 0xD9, 0x00});
    EXPECT_EQ(s.state, 0);
  }
  EXPECT_EQ(feed.mixed_answers, 0);
}

TEST_F(JpegParse, BlockTablesAndQuantisersOfTheLayout) {
  feed.bytes(header(32, {{1, 0x21, 0}, {2, 0x11, 1}, {3, 0x11, 1}}, {{1, 0x00}, {2, 0x11}, {3, 0x10}}));
  feed.bit(0);
  ASSERT_EQ(s.state, 2);
  const int dc[4] = {0, 0, 1, 1}, ac[4] = {0, 0, 1, 0}, q[4] = {0, 0, 1, 1};
  for (int b = 0; b < 4; b++) {
    EXPECT_EQ(s.block_tables[0][b], dc[b]);
    EXPECT_EQ(s.block_tables[1][b], ac[b]);
    EXPECT_EQ(s.block_quant[b], q[b]);
  }
  // DQT values are stored minus 1: table 1 holds 3, 4, 5, 3, ...
  EXPECT_EQ(s.quant_tables[64 + 0], 2);
  EXPECT_EQ(s.quant_tables[64 + 1], 3);
  EXPECT_EQ(s.quant_tables[64 + 2], 4);
  EXPECT_EQ(s.quant_tables[0], 1);
}

struct RejectCase {
  const char* name;
  std::vector<FrameComponent> frame;
  std::vector<ScanComponent> scan;
};

TEST_F(JpegParse, RejectedLayoutsDropTheStateAtTheFirstScanBit) {
  const std::vector<RejectCase> cases{
      {"five frame components", {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}, {5, 0x11, 0}}, {{1, 0}}},
      {"zero sampling factor", {{1, 0x20, 0}}, {{1, 0}}},
      {"eleven blocks", {{1, 0x22, 0}, {2, 0x22, 0}, {3, 0x13, 0}}, {{1, 0}, {2, 0}, {3, 0}}},
      {"DC table 4", {{1, 0x11, 0}}, {{1, 0x40}}},
      {"AC table 4", {{1, 0x11, 0}}, {{1, 0x04}}},
      {"quantiser 4", {{1, 0x11, 4}}, {{1, 0}}},
      {"no matching component", {{1, 0x11, 0}}, {{2, 0}}},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    feed.bytes(header(64, c.frame, c.scan));
    ASSERT_EQ(s.state, 2);
    const JpegFeed::Call& call = feed.bit(0);
    EXPECT_EQ(s.state, 0);
    // The flag of the byte: 1, with no input and no weight set.
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(call.inputs, 0);
    EXPECT_EQ(call.sets, 0);
    for (int i = 0; i < 6; i++) EXPECT_EQ(feed.bit(0).result, 1);
    EXPECT_EQ(feed.bit(0).result, 0);  // the next byte start
  }
  EXPECT_EQ(feed.mixed_answers, 0);
}

TEST_F(JpegParse, EntriesWrittenBeforeARejectionStay) {
  // The second component's quantiser 5 rejects after its tables and
  // component were written; the block count stays in mcu_size.
  feed.bytes(header(64, {{1, 0x11, 1}, {2, 0x11, 5}}, {{1, 0x00}, {2, 0x32}}));
  feed.bit(0);
  EXPECT_EQ(s.state, 0);
  EXPECT_EQ(s.mcu_size, 1);
  EXPECT_EQ(s.block_quant[0], 1);
  EXPECT_EQ(s.block_tables[0][1], 3);
  EXPECT_EQ(s.block_tables[1][1], 2);
  EXPECT_EQ(s.block_component[1], 1);
  EXPECT_EQ(s.block_quant[1], 0);
}

TEST_F(JpegParse, MalformedSosIsIgnored) {
  for (int n : {0, 5}) {
    Bytes p{uint8_t(n)};
    for (int i = 0; i < n; i++) p.insert(p.end(), {uint8_t(i + 1), 0});
    p.insert(p.end(), {0, 63, 0});
    Bytes b = cat({soi_app0(), sof0(8, 8, {{1, 0x11, 0}}), dht({dc_table(0)})});
    segment(b, 0xDA, p);
    feed.bytes(b);
    EXPECT_EQ(s.state, 1) << n;
    EXPECT_EQ(s.scan_start, 0);
    feed.bytes({0x12, 0x34, 0xFF, 0xD9, 0});
  }
  // A length other than 2n + 6.
  Bytes b = cat({soi_app0(), sof0(8, 8, {{1, 0x11, 0}})});
  segment(b, 0xDA, Bytes{1, 1, 0, 0, 63, 0, 0});
  feed.bytes(b);
  EXPECT_EQ(s.state, 1);
  EXPECT_EQ(feed.last.result, 0);
}

TEST_F(JpegParse, DqtTables) {
  feed.bytes(cat({soi_app0(), dqt({{0, 10}, {3, 20}})}));
  EXPECT_EQ(s.state, 1);
  EXPECT_EQ(s.quant_tables[0], 9);
  EXPECT_EQ(s.quant_tables[63], 9);
  EXPECT_EQ(s.quant_tables[3 * 64 + 1], 20);
  EXPECT_EQ(s.quant_tables[3 * 64 + 63], 19);
  feed.byte(0x00);
  EXPECT_EQ(s.dqt_index, -1);

  // A 16-bit table stops the parse at its first value byte.
  Bytes b = soi_app0();
  segment(b, 0xDB, Bytes{0x10, 0x05, 0x05});
  feed.bytes(Bytes(b.begin(), b.end() - 2));
  EXPECT_EQ(s.state, 1);
  feed.byte(b[b.size() - 2]);
  EXPECT_EQ(s.state, 0);

  // So does a value of 0.
  b = soi_app0();
  segment(b, 0xDB, Bytes{0x01, 0x07, 0x00, 0x05});
  feed.bytes(Bytes(b.begin(), b.end() - 2));
  EXPECT_EQ(s.state, 1);
  EXPECT_EQ(s.quant_tables[64], 6);
  feed.byte(b[b.size() - 2]);
  EXPECT_EQ(s.state, 0);
}

TEST_F(JpegParse, AppSegmentsAreSkippedOnlyRightAfterTheSoi) {
  Bytes b = soi_app0();
  segment(b, 0xE1, Bytes{0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xC0});  // looks like markers
  segment(b, 0xFE, Bytes{0xFF, 0xC4, 0x00, 0x02});
  feed.bytes(b);
  EXPECT_EQ(s.dht_count, 0);
  EXPECT_EQ(s.sof_pos, 0);
  // After a DQT an APP1 segment is parsed byte by byte.
  b = dqt({{0, 4}});
  segment(b, 0xE1, Bytes{0xFF, 0xC4, 0x00, 0x02});
  feed.bytes(b);
  EXPECT_EQ(s.dht_count, 1);
  EXPECT_EQ(s.skip_count, -1);
}

TEST_F(JpegParse, DhtSegmentLimits) {
  const std::vector<Bytes> eight{dc_table(0), dc_table(1), dc_table(2), dc_table(3),
                                 ac_table(0), ac_table(1), ac_table(2), ac_table(3)};
  std::vector<Bytes> ten = eight;
  ten.push_back(dc_table(0));
  ten.push_back(ac_table(0));
  for (const auto& [tables, ok] : {std::pair{eight, true}, std::pair{ten, false}}) {
    feed.bytes(header(16, {{1, 0x11, 0}}, {{1, 0}}, dht(tables)));
    feed.bit(0);
    EXPECT_EQ(s.state, ok ? 2 : 0) << tables.size();
    for (int i = 0; i < 7; i++) feed.bit(1);
    feed.bytes({0xFF, 0xD9, 0});
  }
  // Nine DHT segments: the ninth is not recorded, so its AC table 1 stays
  // zero while the first eight define their tables.
  std::vector<Bytes> segments;
  for (int i = 0; i < 8; i++) segments.push_back(dht({dc_table(i & 3)}));
  segments.push_back(dht({ac_table(1)}));
  Bytes all;
  for (const Bytes& d : segments) all.insert(all.end(), d.begin(), d.end());
  feed.bytes(header(16, {{1, 0x11, 0}}, {{1, 0x01}}, all));
  EXPECT_EQ(s.dht_count, 8);
  feed.bit(0);
  EXPECT_EQ(s.state, 2);
  EXPECT_EQ(s.huff_tables[16 * 5 + 2].end, 0u);
  EXPECT_EQ(s.huff_tables[16 * 3 + 2].end, 7u);
}

TEST_F(JpegParse, ProgressiveScanIsModelledWithoutALayout) {
  Bytes b = cat({soi_app0(), dqt({{0, 2}}), dht({dc_table(0)})});
  segment(b, 0xC2, Bytes{8, 0, 16, 0, 16, 1, 1, 0x11, 0});
  b = cat({b, sos({{1, 0}})});
  feed.bytes(b);
  ASSERT_EQ(s.state, 2);
  const JpegFeed::Call& first = feed.bit(1);
  EXPECT_EQ(first.result, 1);  // the exit without SOF0
  EXPECT_EQ(first.inputs, 0);
  EXPECT_EQ(s.state, 2);
  EXPECT_EQ(s.mcu_size, 0);
  for (int i = 0; i < 7; i++) {
    const JpegFeed::Call& c = feed.bit(i & 1);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.inputs, 2);
    EXPECT_EQ(c.sets, 3);
  }
  EXPECT_EQ(s.code_length, 0);

  // Without any DHT the build rejects.
  b = cat({soi_app0(), dqt({{0, 2}})});
  segment(b, 0xC2, Bytes{8, 0, 16, 0, 16, 1, 1, 0x11, 0});
  feed.bytes({0xFF, 0xD9, 0});
  feed.bytes(cat({b, sos({{1, 0}})}));
  ASSERT_EQ(s.state, 2);
  feed.bit(1);
  EXPECT_EQ(s.state, 0);
}

TEST_F(JpegParse, SoiWithoutAppIsNotEntered) {
  Bytes b{0xFF, 0xD8};
  b = cat({b, dqt({{0, 2}}), sof0(16, 16, {{1, 0x11, 0}}), dht({dc_table(0), ac_table(0)}), sos({{1, 0}})});
  feed.bytes(b);
  EXPECT_EQ(s.state, 0);
  feed.bytes({0x12, 0x34});
  EXPECT_EQ(feed.last.result, 0);
}

}  // namespace
