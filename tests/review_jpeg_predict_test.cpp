// The JPEG decoder's coefficient predictions on a crafted 16 x 16 grey image
// (four blocks, two per MCU row), checked after every completed code against
// the definitions worked out here from the coefficients the scan codes: the
// neighbour sums of the block above and of the previous block, the three
// predictions with their quarter-scale variants and first-larger-frequency
// marks, the all-frequency prediction, the in-block neighbours and the edges.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "core/tables.h"
#include "jpeg_feed.h"

namespace {

// Coefficients by ring position, as the decoder stores them (DC absolute);
// positions never written read 0, as in a fresh process.
struct Coefficients {
  std::map<U32, int> v;
  int at(U32 n) const {
    auto it = v.find(n & 0x1FFFF);
    return it == v.end() ? 0 : it->second;
  }
};

int Q(int k) { return 2 + k % 3; }  // dqt({{0, 2}}) writes 2 + k % 3
int w(int f) { return f == 0 ? 181 : 16 * (f + 16); }
int sgn(int f) { return f % 2 ? -1 : 1; }
int LM(int x) {
  const int a = x < 0 ? -x : x;
  const int lt = log_table.lookup(U32(10 * a + 1) & 0xFFFF);
  return (x < 0 ? -1 : 1) * (lt / 10);
}

struct Expected {
  std::array<int, 8> above{}, left{};
  std::array<int, 7> pred{};
  std::array<int, 4> neighbour{};
};

// After a completed code: count positions stored, z the zigzag index of the
// next coefficient, (column, row) the MCU of the next coefficient.
void predict(Expected& e, const Coefficients& c, U32 count, int z, int column, int row) {
  const U32 base = count - U32(z), up = base - 64 * 2, prev = base - 64;
  auto r = [](int k) { return int(kZigzagRow[k]); };
  auto col = [](int k) { return int(kZigzagCol[k]); };
  if (z == 0) {
    e.above.fill(0);
    e.left.fill(0);
    for (int k = 0; k < 64; k++) {
      e.above[col(k)] += c.at(up + k) * sgn(r(k)) * w(r(k)) * Q(k);
      e.left[r(k)] += c.at(prev + k) * sgn(col(k)) * w(col(k)) * Q(k);
    }
  } else {
    const int k = z - 1, x = c.at(count - 1);
    e.above[col(k)] -= x * w(r(k)) * Q(k);
    e.left[r(k)] -= x * w(col(k)) * Q(k);
  }
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 8; j++) {
      const int y = std::min(z + j, 63);
      const int num = (i * e.above[col(y)] + (2 - i) * e.left[r(y)]) / 2;
      const int den = Q(y) * 181 * (r(y) + 16) * (col(y) + 16) / 256;
      int p = num / den;
      if (y == 0) p -= c.at(prev);
      const int v = LM(p);
      if (j == 0) {
        e.pred[i] = v;
        e.pred[i + 4] = v / 4;
      } else if (std::abs(v) > std::abs(e.pred[i]) + 1) {
        const int mark = 64 * (2 * j + (v > 0));
        e.pred[i] += mark;
        if (std::abs(v / 4) > std::abs(e.pred[i + 4]) + 1) e.pred[i + 4] += mark;
        break;
      }
    }
  }
  int a = 2 * (e.above[col(z)] + e.left[r(z)]);
  for (int k = 0; k < 8; k++) a -= (col(z) < k ? e.above[k] : 0) + (r(z) < k ? e.left[k] : 0);
  a /= 181 * Q(z);
  if (z == 0) a -= c.at(prev);
  e.pred[3] = LM(a);
  // One and two columns left, one and two rows up, inside the block.
  const int offsets[4][2] = {{0, -1}, {-1, 0}, {0, -2}, {-2, 0}};
  for (int i = 0; i < 4; i++) {
    const int rr = r(z) + offsets[i][0], cc = col(z) + offsets[i][1];
    if (rr < 0 || cc < 0) {
      e.neighbour[i] = 255;
      continue;
    }
    int y = 0;
    while (r(y) != rr || col(y) != cc) y++;
    e.neighbour[i] = LM(Q(y) * c.at(base + U32(y)) / Q(z));
  }
  if (column == 0) {
    e.pred[1] = e.pred[2];
    e.pred[0] = 1;
  }
  if (row == 0) {
    e.pred[1] = e.pred[0];
    e.pred[2] = 1;
  }
}

// One code of the crafted tables, with the coefficients it stores.
struct Code {
  bool dc;
  int symbol;  // DC size, or AC run/size
  U32 extra;
};

int extend(U32 extra, int size) {
  if (size == 0) return 0;
  const int v = int(extra);
  return v < (1 << (size - 1)) ? v + 1 - (1 << size) : v;
}

TEST(ReviewJpegPredict, PredictionsAfterEveryCode) {
  start_coding_state(1);
  JpegState& s = jpeg_model_state();
  JpegFeed feed;
  feed.bytes(crafted_header(16, 16));
  // Four blocks with DC, runs, sizes 1, 2 and 10, and ends of block at
  // different places.
  const std::vector<std::vector<Code>> blocks{
      {{true, 3, 5}, {false, 0x02, 3}, {false, 0x11, 0}, {false, 0x0A, 700}, {false, 0x01, 1}, {false, 0x00, 0}},
      {{true, 2, 1}, {false, 0x0A, 100}, {false, 0x02, 0}, {false, 0x01, 0}, {false, 0xF0, 0}, {false, 0x02, 2},
       {false, 0x00, 0}},
      {{true, 10, 900}, {false, 0x01, 0}, {false, 0x01, 0}, {false, 0x0A, 2}, {false, 0x11, 1}, {false, 0x00, 0}},
      {{true, 0, 0}, {false, 0x02, 1}, {false, 0x0A, 1000}, {false, 0x0A, 5}, {false, 0x11, 1}, {false, 0x02, 3},
       {false, 0x00, 0}},
  };
  Coefficients c;
  Expected e;
  U32 count = 0;
  int dc = 0, mcu = 0, checked = 0, marked = 0;
  for (const auto& block : blocks) {
    int z = 0;
    for (const Code& code : block) {
      Bits b;
      if (code.dc) {
        b.dc(code.symbol, code.extra);
        dc += extend(code.extra, code.symbol);
        c.v[count++] = dc;
        z = 1;
      } else if (code.symbol == 0) {
        b.ac(0x00, 0);
        while (count % 64) c.v[count++] = 0;
        z = 0;
        mcu++;
      } else {
        b.ac(code.symbol, code.extra);
        for (int k = 0; k < code.symbol >> 4; k++) c.v[count++] = 0;
        c.v[count++] = extend(code.extra, code.symbol & 15);
        z += (code.symbol >> 4) + 1;
      }
      for (int bit : b.v) feed.bit(bit);
      ASSERT_EQ(s.state, 2);
      ASSERT_EQ(s.coef_count, count);
      ASSERT_EQ(s.mcu_pos, z);
      predict(e, c, count, z, mcu % 2, mcu / 2);
      for (int i = 0; i < 8; i++) {
        EXPECT_EQ(s.above_sums[i], e.above[i]) << count << " " << i;
        EXPECT_EQ(s.left_sums[i], e.left[i]) << count << " " << i;
      }
      for (int i = 0; i < 7; i++) EXPECT_EQ(s.predictions[i], e.pred[i]) << count << " " << i;
      for (int i = 0; i < 4; i++) EXPECT_EQ(s.neighbour_coefs[i], e.neighbour[i]) << count << " " << i;
      checked++;
      for (int i : {0, 1, 2}) marked += std::abs(e.pred[i]) >= 64;
    }
  }
  EXPECT_EQ(checked, 26);
  EXPECT_EQ(count, 256u);
  EXPECT_GT(marked, 5) << marked;  // predictions that mark a later, larger frequency
}

}  // namespace
