/*
 * Checks the RGB transform, which turns each three bytes x0 x1 x2 into x1, x1 - x2, x1 - x0 modulo
 * 256 and leaves one or two trailing bytes as they are. Blocks go through the encoder into a
 * payload of the same length, and the inverse then reads that payload in write, compare or skip
 * mode. The cases run from hand-worked bytes through random blocks to the pixels of real images.
 */
#include "blocks/rgb_transform.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "transform_test_util.h"

namespace {

Bytes encode(const Bytes& data) {
  TempFile in(data), out;
  rgb_transform_encode(in.f, out.f, int(data.size()));
  return out.bytes();
}

Bytes decode(const Bytes& payload) {
  TempFile out;
  // The lambda's result is the inverse's byte count, which must equal the payload length because
  // the transform adds no header.
  int n = run_inverse(payload, out.f, [&](ArithmeticCoder& c, FILE* o) {
    int diff = 0;
    int r = rgb_transform_decode(c, int(payload.size()), o, ExtractMode::write, diff);
    EXPECT_EQ(diff, 0);
    return r;
  });
  EXPECT_EQ(n, int(payload.size()));
  return out.bytes();
}

// The by-value diff seeds the inverse and is then updated through the lambda's reference capture,
// so the result is 0 for equal data or the 1-based position of a difference.
int compare(const Bytes& payload, const Bytes& file, int diff = 0) {
  TempFile against(file);
  run_inverse(payload, against.f, [&](ArithmeticCoder& c, FILE* o) {
    return rgb_transform_decode(c, int(payload.size()), o, ExtractMode::compare, diff);
  });
  return diff;
}

// The pixel bytes of a binary PPM test image.
Bytes ppm_pixels(const std::string& name) {
  Bytes ppm = read_bytes(std::string(ZORVEL_TEST_DATA) + "/" + name);
  // "P6" width height maxval, each followed by one white-space byte.
  int fields = 0;
  size_t j = 0;
  // Each pass ends one byte past a separator, so after four fields j is at the first pixel. The
  // header must have single separators and no comment lines, since every white-space byte ends a
  // field.
  while (j < ppm.size() && fields < 4) {
    while (j < ppm.size() && !isspace(ppm[j])) j++;
    j++;
    fields++;
  }
  EXPECT_TRUE(ppm.size() > 2 && ppm[0] == 'P' && ppm[1] == '6' && j < ppm.size()) << name;
  return j < ppm.size() ? Bytes(ppm.begin() + long(j), ppm.end()) : Bytes();
}

}  // namespace

struct RgbCase {
  const char* what;
  Bytes input;
  Bytes payload;
};

TEST(RgbTransform, FixedPixels) {
  // For 10 20 30 the stored bytes are 20, 20 - 30 = -10 = 246, and 20 - 10 = 10.
  const std::vector<RgbCase> cases = {
      {"one triple", {10, 20, 30}, {20, 246, 10}},
      {"four bytes: one triple and a plain byte", {10, 20, 30, 40}, {20, 246, 10, 40}},
      {"two bytes stay", {200, 7}, {200, 7}},
      {"differences wrap", {255, 0, 255, 0, 255, 0}, {0, 1, 1, 255, 255, 255}},
      {"empty", {}, {}},
  };
  for (const RgbCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encode(c.input), c.payload);
    EXPECT_EQ(decode(c.payload), c.input);
  }
}

// A 24-bit BMP of width 5 and height 4 has rows of 16 bytes: 64 bytes are 21
// triples, counted from the block start across the row padding, and one byte.
TEST(RgbTransform, TriplesIgnoreRowPadding) {
  Bytes in(64);
  for (int j = 0; j < 64; j++) in[size_t(j)] = U8(j * 37 + 11);
  Bytes payload = encode(in);
  ASSERT_EQ(payload.size(), 64u);
  for (int k = 0; k < 21; k++) {
    EXPECT_EQ(payload[size_t(3 * k)], in[size_t(3 * k + 1)]);
    EXPECT_EQ(payload[size_t(3 * k + 1)], U8(in[size_t(3 * k + 1)] - in[size_t(3 * k + 2)]));
    EXPECT_EQ(payload[size_t(3 * k + 2)], U8(in[size_t(3 * k + 1)] - in[size_t(3 * k)]));
  }
  EXPECT_EQ(payload[63], in[63]);
  EXPECT_EQ(decode(payload), in);
}

TEST(RgbTransform, CompareModeReportsTheFirstDifference) {
  Bytes in(31);
  for (int j = 0; j < 31; j++) in[size_t(j)] = U8(j * 101);
  Bytes payload = encode(in);
  EXPECT_EQ(compare(payload, in), 0);
  Bytes other = in;
  other[16] ^= 0x40;  // second byte of the sixth triple
  other[20] ^= 1;
  EXPECT_EQ(compare(payload, other), 17);
  other = in;
  other[30] ^= 1;  // the plain byte after the triples
  EXPECT_EQ(compare(payload, other), 31);
  // A file that ends after 8 bytes differs at position 9, the first missing byte.
  EXPECT_EQ(compare(payload, Bytes(in.begin(), in.begin() + 8)), 9);
  // A difference found earlier, here at 4, is kept although byte 31 differs too.
  EXPECT_EQ(compare(payload, other, 4), 4);
}

TEST(RgbTransform, SkipModeConsumesThePayload) {
  // 50 bytes make 16 triples and two plain bytes, so skipping must count both kinds.
  Bytes payload = encode(Bytes(50, 9));
  int diff = 0;
  int n = run_inverse(payload, nullptr, [&](ArithmeticCoder& c, FILE* o) {
    return rgb_transform_decode(c, int(payload.size()), o, ExtractMode::skip, diff);
  });
  EXPECT_EQ(n, 50);
  EXPECT_EQ(diff, 0);
}

TEST(RgbTransform, RandomBlocksRoundTrip) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 50; trial++) {
    Bytes in(rng() % 1000);
    for (auto& b : in) b = U8(rng());
    ASSERT_EQ(decode(encode(in)), in);
  }
}

// A real image: its pixels come back exactly, and the differences of the
// correlated planes are mostly small.
TEST(RgbTransform, RealImageRoundTrips) {
  for (const char* name : {"images/rgb.ppm", "detect/image.ppm"}) {
    SCOPED_TRACE(name);
    Bytes pixels = ppm_pixels(name);
    ASSERT_GT(pixels.size(), 9000u);
    Bytes payload = encode(pixels);
    ASSERT_EQ(payload.size(), pixels.size());
    EXPECT_EQ(decode(payload), pixels);
    EXPECT_EQ(compare(payload, pixels), 0);
    // Adding 16 before the unsigned test accepts differences from -16 to 15: 250 (-6) becomes 10
    // and counts, 16 becomes 32 and doesn't.
    size_t small = 0;
    for (size_t k = 0; k + 3 <= payload.size(); k += 3)
      small += (U8(payload[k + 1] + 16) < 32) + (U8(payload[k + 2] + 16) < 32);
    // Two of three payload bytes are differences, so this bound asks for more than about half of
    // them to be small.
    EXPECT_GT(small, payload.size() / 3) << "most plane differences are small";
  }
}
