// The JPEG model's scan decoder: crafted scans with known codes, real photos
// decoded to the coefficient count their frame implies, and damaged files
// that must neither crash nor break the all-or-none answer per byte.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "core/tables.h"
#include "jpeg_feed.h"

namespace {

class JpegDecode : public ::testing::Test {
 protected:
  void SetUp() override { start_coding_state(1); }
  int info(U32 n) { return s.coef_info.at(int(n)); }
  int value(U32 n) { return s.coef_values.at(int(n)); }
  JpegState& s = jpeg_model_state();
  JpegFeed feed;
};

TEST_F(JpegDecode, CraftedScanStoresEveryPosition) {
  feed.bytes(crafted_header(24));  // three MCUs of one block
  Bits b;
  // Block 0: DC 1000 (size 10), four ACs of +1, end of block at zigzag 5.
  b.dc(10, 1000);
  const size_t dc_end = b.v.size();
  for (int i = 0; i < 4; i++) b.ac(0x01, 1);
  b.ac(0x00, 0);
  // Block 1: DC difference of size 0, sixteen zeros, a zero then -1, EOB.
  b.dc(0, 0);
  b.ac(0xF0, 0);
  b.ac(0x11, 0);
  b.ac(0x00, 0);
  // Block 2: DC -1 (size 1, bit 0), then -1023 (size 10, bits 0), EOB.
  b.dc(1, 0);
  b.ac(0x0A, 0);
  b.ac(0x00, 0);
  ScanWriter w;
  for (int bit : b.v) w.put(U32(bit), 1);
  const Bytes scan = w.finish();
  ASSERT_EQ(scan.size(), (b.v.size() + 7) / 8);  // no stuffed byte

  for (size_t i = 0; i < b.v.size(); i++) {
    feed.bit(b.v[i]);
    if (i + 1 == dc_end) {
      // The first code of the image: all three predictions are 1, and the
      // neighbour at z = 1 is the DC scaled by Q(0) / Q(1) = 2 / 3.
      EXPECT_EQ(s.coef_count, 1u);
      EXPECT_EQ(s.predictions[0], 1);
      EXPECT_EQ(s.predictions[1], 1);
      EXPECT_EQ(s.predictions[2], 1);
      EXPECT_EQ(s.neighbour_coefs[0], jpeg_log_magnitude(2 * 1000 / 3));
      EXPECT_EQ(s.neighbour_coefs[1], 255);
      EXPECT_EQ(s.neighbour_coefs[2], 255);
      EXPECT_EQ(s.neighbour_coefs[3], 255);
      EXPECT_EQ(s.mcu_pos, 1);
    }
  }
  for (size_t i = b.v.size(); i < 8 * scan.size(); i++) feed.bit(1);  // fill to the byte end
  ASSERT_EQ(s.state, 2);
  EXPECT_EQ(s.coef_count, 192u);
  EXPECT_EQ(s.mcu_pos, 0);
  EXPECT_EQ(s.mcu_column, 0);
  EXPECT_EQ(s.mcu_row, 1);

  // Block 0.
  EXPECT_EQ(value(0), 1000);
  EXPECT_EQ(info(0), 252);  // (1000 + 1023) >> 3
  for (int k = 1; k <= 4; k++) {
    EXPECT_EQ(value(k), 1);
    EXPECT_EQ(info(k), 0x1E);  // size 1, 0x0C, sign bit
  }
  for (int k = 5; k < 64; k++) {
    EXPECT_EQ(value(k), 0);
    EXPECT_EQ(info(k), 0);
  }
  // Block 1: the running DC, then 15 zeros with info F0 down to 10 and a
  // sixteenth zero with info 0C.
  EXPECT_EQ(value(64), 1000);
  EXPECT_EQ(info(64), 252);
  for (int k = 1; k <= 15; k++) EXPECT_EQ(info(64 + k), (16 - k) << 4) << k;
  EXPECT_EQ(info(64 + 16), 0x0C);
  EXPECT_EQ(value(64 + 16), 0);
  EXPECT_EQ(info(64 + 17), 0x11);
  EXPECT_EQ(value(64 + 18), -1);
  EXPECT_EQ(info(64 + 18), 0x1C);
  EXPECT_EQ(info(64 + 19), 0);
  // Block 2.
  EXPECT_EQ(value(128), 999);
  EXPECT_EQ(value(129), -1023);
  EXPECT_EQ(info(129), 0xAC);
  EXPECT_EQ(s.dc_pred[0], 999);
  EXPECT_EQ(s.symbol_history, 0);
  EXPECT_EQ(feed.mixed_answers, 0);
  EXPECT_EQ(feed.inputs_on_zero, 0);
}

TEST_F(JpegDecode, DecodingFailuresDropTheState) {
  // The DC table's codes end at 1011, so a code starting 1100 finds nothing
  // within 16 bits.
  feed.bytes(crafted_header(8));
  Bits b;
  b.put(0xC, 4);  // no DC code starts with 1100
  for (int i = 0; i < 16; i++) b.v.push_back(0);
  int failed_at = -1;
  for (size_t i = 0; i < b.v.size(); i++) {
    feed.bit(b.v[i]);
    if (s.state == 0 && failed_at < 0) failed_at = int(i) + 1;
  }
  EXPECT_EQ(failed_at, 17);  // the 17th bit of the code
  EXPECT_EQ(feed.mixed_answers, 0);
}

// An AC coefficient may have up to 10 extra bits; a code of size 11 is a
// decoding failure, which drops the image.
TEST_F(JpegDecode, AcSizesAboveTenFail) {
  const Bytes symbols = {0x00, 0x0A, 0x0B};  // 8-bit codes 0, 1, 2
  const struct Case {
    int code, size;
    U32 extra;  // 1023 and 1024: both within reach of the coefficient tables
    bool decodes;
  } cases[] = {{1, 10, 1023, true}, {2, 11, 1024, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    feed.bytes(crafted_header(8, 8, symbols));
    Bits b;
    b.dc(0, 0);
    b.put(U32(c.code), 8);
    b.put(c.extra, c.size);
    b.put(0, 8);  // end of block
    feed.bytes(b.scan());
    if (c.decodes) {
      EXPECT_NE(s.state, 0);
      EXPECT_EQ(s.coef_count, 64u);
      EXPECT_EQ(value(1), int(c.extra));
    } else {
      EXPECT_EQ(s.state, 0);
    }
  }
}

TEST_F(JpegDecode, StuffedByteIsNotDecoded) {
  feed.bytes(crafted_header(16));
  // An empty block, then DC 2047 (code 1011 and eleven 1-bits), whose bits
  // fill the third byte with ones: FF, stuffed with a 00.
  Bits b;
  b.dc(0, 0);
  b.ac(0x00, 0);
  b.dc(11, 0x7FF);
  b.ac(0x00, 0);
  ScanWriter w;
  for (int bit : b.v) w.put(U32(bit), 1);
  const Bytes scan = w.finish();
  ASSERT_EQ(scan[2], 0xFF);
  ASSERT_EQ(scan[3], 0x00);
  for (int i = 0; i < 3; i++) feed.byte(scan[i]);
  const int length_after_ff = s.code_length;
  // The eight calls of the 0x00: seven inside it and the one at its end take
  // the 0xFF case with its single input.
  for (int i = 7; i >= 0; i--) {
    const JpegFeed::Call& c = feed.bit((scan[3] >> i) & 1);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.inputs, 1);
    EXPECT_EQ(c.sets, 3);
  }
  EXPECT_EQ(s.code_length, length_after_ff);
  for (size_t i = 4; i < scan.size(); i++) feed.byte(scan[i]);
  EXPECT_EQ(s.state, 2);
  EXPECT_EQ(s.coef_count, 128u);
  EXPECT_EQ(s.coef_values.at(64), 2047);
}

// Width, height, blocks per MCU and the MCU grid of a baseline file's SOF0.
struct Frame {
  int width = 0, height = 0, blocks = 0, hmax = 0, vmax = 0;
  U32 coefficients() const {
    const int cols = (width + 8 * hmax - 1) / (8 * hmax), rows = (height + 8 * vmax - 1) / (8 * vmax);
    // A single-component scan is not interleaved: one block per MCU.
    return blocks == 0 ? 0u : U32(cols) * U32(rows) * U32(blocks) * 64u;
  }
};

Frame read_frame(const Bytes& f) {
  Frame fr;
  for (size_t i = 2; i + 9 < f.size();) {
    const int code = f[i + 1], len = f[i + 2] * 256 + f[i + 3];
    if (code == 0xC0) {
      fr.height = f[i + 5] * 256 + f[i + 6];
      fr.width = f[i + 7] * 256 + f[i + 8];
      const int n = f[i + 9];
      for (int c = 0; c < n; c++) {
        const int hv = f[i + 11 + 3 * c];
        fr.hmax = std::max(fr.hmax, hv >> 4);
        fr.vmax = std::max(fr.vmax, hv & 15);
        fr.blocks += (hv >> 4) * (hv & 15);
      }
      if (n == 1) fr.blocks = fr.hmax = fr.vmax = 1;
      return fr;
    }
    i += size_t(len) + 2;
  }
  return fr;
}

// FNV-1a over the quantised coefficients of each photo in coding order (MCU
// by MCU, zigzag order, DC values absolute), as libjpeg's
// jpeg_read_coefficients gives them.
struct Photo {
  const char* name;
  U32 coefficient_hash;
};
const Photo kPhotos[] = {{"photo_420.jpg", 0x6dbaf051},
                         {"photo_444.jpg", 0x30e4820c},
                         {"photo_422_rst.jpg", 0xf1783345},
                         {"photo_gray.jpg", 0x019c6cd1}};

TEST_F(JpegDecode, RealPhotosDecodeToTheirCoefficients) {
  for (const auto& [name, hash] : kPhotos) {
    SCOPED_TRACE(name);
    const Bytes f = read_jpeg_fixture(name);
    ASSERT_GT(f.size(), 1000u);
    const Frame fr = read_frame(f);
    ASSERT_GT(fr.coefficients(), 0u);
    ASSERT_EQ(f[f.size() - 2], 0xFF);
    ASSERT_EQ(f.back(), 0xD9);
    // Everything but the EOI's code: still in the scan, every code done.
    feed.bytes(Bytes(f.begin(), f.end() - 1));
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.coef_count, fr.coefficients());
    EXPECT_EQ(s.mcu_pos, 0);
    EXPECT_EQ(s.mcu_column, 0);
    EXPECT_EQ(s.mcus_per_row, (fr.width + 8 * fr.hmax - 1) / (8 * fr.hmax));
    EXPECT_EQ(s.mcu_row, (fr.height + 8 * fr.vmax - 1) / (8 * fr.vmax));
    ASSERT_LE(s.coef_count, 0x20000u);
    U32 h = 2166136261u;
    for (U32 i = 0; i < s.coef_count; i++) h = (h ^ U32(s.coef_values.at(int(i)))) * 16777619u;
    EXPECT_EQ(h, hash);
    feed.byte(0xD9);
    EXPECT_EQ(s.state, 0);  // the EOI ends the scan
    feed.byte(0x00);
  }
  EXPECT_EQ(feed.mixed_answers, 0);
  EXPECT_EQ(feed.inputs_on_zero, 0);
}

// A photo cut inside its scan, directly followed by the next one: the scan
// ends at the FF D8 at the latest, and the next SOI with APPn starts afresh.
TEST_F(JpegDecode, CutScanEndsAtTheNextSoi) {
  const Bytes a = read_jpeg_fixture("photo_444.jpg"), g = read_jpeg_fixture("photo_gray.jpg");
  feed.bytes(Bytes(a.begin(), a.begin() + long(a.size() / 2)));
  ASSERT_EQ(s.state, 2);
  const U32 count = s.coef_count;
  EXPECT_GT(count, 0u);
  feed.bytes({0xFF, 0xD8});
  EXPECT_EQ(s.state, 0);
  feed.bytes(Bytes(g.begin() + 2, g.end() - 1));
  EXPECT_EQ(s.state, 2);
  EXPECT_EQ(s.coef_count, read_frame(g).coefficients());
  EXPECT_EQ(feed.mixed_answers, 0);
}

// Damaged and cut copies of the photos between other data: the model must
// stay in bounds and answer alike for all eight calls of every byte; a whole
// photo after a damaged one is decoded completely again.
TEST_F(JpegDecode, DamagedPhotosKeepTheAnswerPerByte) {
  const Bytes photo = read_jpeg_fixture("photo_420.jpg");
  const Bytes grey = read_jpeg_fixture("photo_gray.jpg");
  int headers_left = 0;
  for (uint32_t seed = 1; seed <= 12; seed++) {
    SCOPED_TRACE(seed);
    Bytes d = photo;
    const Bytes r = random_bytes(64, seed);
    if (seed % 3 == 0) {
      d.resize(d.size() * (seed + 5) / 25);  // cut inside the scan or header
    } else {
      for (int i = 0; i < 16; i++) {
        const size_t at = (size_t(r[2 * i]) * 256 + r[2 * i + 1]) % d.size();
        d[at] = seed % 3 == 1 ? uint8_t(d[at] ^ (1 << (r[i] & 7))) : r[i + 16];
      }
    }
    feed.bytes(d);
    feed.bytes(random_bytes(300, seed + 100));
    // Left in the header (a damaged SOS), the model cannot see the next SOI.
    const bool in_header = s.state == 1;
    feed.bytes(grey);
    feed.byte(0);
    EXPECT_EQ(s.state, 0);
    if (!in_header) {
      EXPECT_EQ(s.coef_count, read_frame(grey).coefficients());
    }
    headers_left += in_header;
  }
  EXPECT_LT(headers_left, 4);
  EXPECT_EQ(feed.mixed_answers, 0);
  EXPECT_EQ(feed.inputs_on_zero, 0);
}

// Hostile headers: random bytes right after SOI/APP0 and after an SOS, so
// that the table build and layout read arbitrary lengths and counts.
TEST_F(JpegDecode, HostileHeadersStayInBounds) {
  for (uint32_t seed = 1; seed <= 40; seed++) {
    Bytes junk = random_bytes(600, seed * 7);
    for (size_t i = 0; i + 4 < junk.size(); i += 37) junk[i] = 0xFF;  // many markers
    const Bytes markers{0xC4, 0xC0, 0xDB, 0xDA, 0xE1, 0xD0};
    for (size_t i = 1; i + 4 < junk.size(); i += 37) junk[i] = markers[(seed + i) % markers.size()];
    feed.bytes(cat({soi_app0(), junk}));
  }
  EXPECT_EQ(feed.mixed_answers, 0);
  EXPECT_EQ(feed.inputs_on_zero, 0);
}

// The JPEG decoder's coefficient predictions on a crafted 16 x 16 grey image
// (four blocks, two per MCU row), checked after every completed code against
// the definitions worked out here from the coefficients the scan codes: the
// neighbour sums of the block above and of the previous block, the three
// predictions with their quarter-scale variants and first-larger-frequency
// marks, the all-frequency prediction, the in-block neighbours and the edges.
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

TEST(JpegDecodePredictions, PredictionsAfterEveryCode) {
  start_coding_state(1);
  JpegState& s = jpeg_model_state();
  JpegFeed feed;
  feed.bytes(crafted_header(16, 16));
  // Four blocks with DC, runs, sizes 1, 2 and 10, and ends of block at
  // different places.
  const std::vector<std::vector<Code>> blocks{
      {{true, 3, 5}, {false, 0x02, 3}, {false, 0x11, 0}, {false, 0x0A, 700}, {false, 0x01, 1}, {false, 0x00, 0}},
      {{true, 2, 1},
       {false, 0x0A, 100},
       {false, 0x02, 0},
       {false, 0x01, 0},
       {false, 0xF0, 0},
       {false, 0x02, 2},
       {false, 0x00, 0}},
      {{true, 10, 900}, {false, 0x01, 0}, {false, 0x01, 0}, {false, 0x0A, 2}, {false, 0x11, 1}, {false, 0x00, 0}},
      {{true, 0, 0},
       {false, 0x02, 1},
       {false, 0x0A, 1000},
       {false, 0x0A, 5},
       {false, 0x11, 1},
       {false, 0x02, 3},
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
