// The JPEG model on crafted scans: the main mixer's weight sets of the full
// step and of the 0xFF case, restart markers at and inside a block, and the
// bytes after a 0xFF that end the scan or do not.
#include <gtest/gtest.h>

#include "jpeg_feed.h"

namespace {

class JpegCoefficientModel : public ::testing::Test {
 protected:
  void SetUp() override { start_coding_state(1); }
  // Rows of the last call's selections in the main mixer.
  std::vector<int> rows() const {
    std::vector<int> r;
    for (int i = 0; i < feed.mixer.rows_selected(); i++) r.push_back(feed.mixer.selected_row(i));
    return r;
  }
  // The full step's selections (1, 8), (code context & 0xFF + 1, 257), (back(1), 256).
  static std::vector<int> full_rows(U32 code_context, int back1) {
    return {1, 8 + int(code_context & 0xFF) + 1, 8 + 257 + back1};
  }
  JpegState& s = jpeg_model_state();
  JpegFeed feed;
};

// The code context at each bit of a DC code of size 2 and the first AC bit:
// a leading 1 above the code bits, the DC flag and the first-component flag;
// the leading 1 leaves the low 8 bits once 6 bits are read.
TEST_F(JpegCoefficientModel, WeightSetsOfTheFullStepFollowTheCode) {
  const Bytes h = crafted_header(8);
  feed.bytes(h);
  // The byte start after the SOS header: no code read yet, a DC of
  // component 0 comes next: 4 + 2 + 1.
  EXPECT_EQ(feed.last.inputs, 2);
  EXPECT_EQ(rows(), full_rows(7, h.back()));
  Bits b;
  b.dc(2, 3);   // 0010 11
  b.put(0, 1);  // the first bit of an AC code
  const U32 expected[] = {
      8 | 3,              // 0
      16 | 3,             // 00
      32 | (4 * 1 + 3),   // 001
      64 | (4 * 2 + 3),   // 0010: size 2 known
      128 | (4 * 5 + 3),  // 0010 1
      4 | 1,              // complete: z = 1, no code yet
      8 | 1,              // the AC code's first bit
  };
  for (size_t i = 0; i < b.v.size(); i++) {
    feed.bit(b.v[i]);
    EXPECT_EQ(feed.last.result, 1);
    EXPECT_EQ(feed.last.inputs, 2) << i;
    EXPECT_EQ(rows(), full_rows(expected[i], h.back())) << i;
  }
  EXPECT_EQ(s.coef_values.at(0), 3);
  // The byte start: back(1) is the byte just completed.
  feed.bit(0);
  EXPECT_EQ(rows()[2], 8 + 257 + 0x2C);  // 0010 1100
}

// FF 00 in the scan: the call at the end of the 0xFF runs the full step; the
// seven calls inside the 0x00 and the one at its end take the 0xFF case with
// the single input 128 and the sets (1, 8), (0, 257), (back(1), 256).
TEST_F(JpegCoefficientModel, WeightSetsOfAStuffedByte) {
  feed.bytes(crafted_header(16));
  Bits b;
  b.dc(0, 0);
  b.ac(0x00, 0);
  b.dc(11, 0x7FF);  // fills the third byte with ones
  b.ac(0x00, 0);
  const Bytes scan = b.scan();
  ASSERT_EQ(scan[2], 0xFF);
  ASSERT_EQ(scan[3], 0x00);
  feed.bytes(Bytes(scan.begin(), scan.begin() + 3));
  EXPECT_EQ(feed.last.inputs, 2);
  EXPECT_EQ(rows()[2], 8 + 257 + 0xFF);
  for (int i = 0; i < 7; i++) {
    feed.bit(0);
    EXPECT_EQ(feed.last.inputs, 1);
    EXPECT_EQ(rows(), (std::vector<int>{1, 8, 8 + 257 + 0xFF})) << i;
  }
  feed.bit(0);
  EXPECT_EQ(feed.last.inputs, 1);
  EXPECT_EQ(rows(), (std::vector<int>{1, 8, 8 + 257 + 0x00}));
  feed.bit(scan[4] >> 7);  // past the stuffed byte: the full step again
  EXPECT_EQ(feed.last.inputs, 2);
}

// One MCU per 8 columns: DC 3 and an end of block, a restart marker, then
// the same again. The fill bits and the marker's 0xFF are decoded as the
// start of a code; the marker resets the code and the DC prediction (not the
// coefficient count or the MCU column), so the second DC is 3 again.
TEST_F(JpegCoefficientModel, RestartAtABlockBoundary) {
  feed.bytes(crafted_header(16));
  Bits b;
  b.dc(2, 3);
  b.ac(0x00, 0);  // 14 bits: two fill bits
  Bytes scan = b.scan();
  ASSERT_EQ(scan.size(), 2u);
  feed.bytes(scan);
  feed.byte(0xFF);
  EXPECT_EQ(s.code_length, 2 + 8);
  EXPECT_EQ(s.mcu_column, 1);
  feed.byte(0xD0);
  EXPECT_EQ(s.code_length, 0);
  EXPECT_EQ(s.state, 2);
  feed.bytes(scan);
  feed.byte(0xFF);
  EXPECT_EQ(s.coef_count, 128u);
  EXPECT_EQ(s.coef_values.at(0), 3);
  EXPECT_EQ(s.coef_values.at(64), 3);  // 6 without the reset of the DC prediction
  EXPECT_EQ(s.dc_pred[0], 3);
  EXPECT_EQ(s.mcu_column, 0);
  EXPECT_EQ(s.mcu_row, 1);
  feed.byte(0xD9);
  EXPECT_EQ(s.state, 0);
  EXPECT_EQ(feed.mixed_answers, 0);
}

// A marker inside a block: the next code is read as a DC, which fails once
// complete since the coefficient count is not at a block start.
TEST_F(JpegCoefficientModel, RestartInsideABlockFailsAtTheNextDc) {
  feed.bytes(crafted_header(16));
  Bits b;
  b.dc(2, 3);
  b.ac(0x01, 1);  // 14 bits, no end of block
  feed.bytes(b.scan());
  feed.bytes({0xFF, 0xD1});
  EXPECT_EQ(s.mcu_pos, 0);
  EXPECT_EQ(s.coef_count, 2u);
  Bits next;
  next.dc(1, 1);  // 0001 1
  for (size_t i = 0; i < next.v.size(); i++) {
    EXPECT_EQ(s.state, 2) << i;
    feed.bit(next.v[i]);
  }
  EXPECT_EQ(s.state, 0);
  EXPECT_EQ(feed.last.result, 1);
  EXPECT_EQ(feed.last.inputs, 0);
  EXPECT_EQ(s.dc_pred[0], 1);  // updated before the check; nothing stored
  EXPECT_EQ(s.coef_count, 2u);
}

// After a 0xFF in the scan, the byte start after the next byte ends the scan
// unless that byte is a stuffed 0x00 or a restart code D0..D7.
TEST_F(JpegCoefficientModel, BytesAfterAnFfThatEndTheScan) {
  const struct {
    int code;
    bool ends;
  } cases[] = {{0x00, false}, {0xD0, false}, {0xD7, false}, {0xD8, true}, {0xD9, true},
               {0xFF, true},  {0xC4, true},  {0xCF, true},  {0x01, true}};
  Bits b;
  for (int i = 0; i < 2; i++) {
    b.dc(0, 0);
    b.ac(0x00, 0);
  }
  const Bytes scan = b.scan();  // 24 bits: ends at a code boundary
  ASSERT_EQ(scan.size(), 3u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    feed.bytes(crafted_header(16));
    feed.bytes(scan);
    feed.bytes({0xFF, uint8_t(c.code)});
    EXPECT_EQ(s.state, c.ends ? 0 : 2);
    // The calls of the byte after the pair, from the byte start that ends
    // the scan, all answer 1; with the scan ended they add nothing, else the
    // first is the 0xFF case and the others the full step.
    for (int i = 0; i < 8; i++) {
      if (i > 0) feed.bit(1);
      EXPECT_EQ(feed.last.result, 1);
      EXPECT_EQ(feed.last.inputs, c.ends ? 0 : i == 0 ? 1 : 2) << i;
    }
    feed.bit(1);  // that byte is FF: with D9 it ends the scan in any case
    feed.bytes({0xD9, 0x00});
    ASSERT_EQ(s.state, 0);
  }
  EXPECT_EQ(feed.mixed_answers, 0);
}

}  // namespace
