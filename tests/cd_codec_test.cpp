// The CD sector codec against the codes themselves: the EDC's CRC residue,
// the P and Q parity syndromes over GF(2^8), and the values ECMA-130 fixes.
#include <cstring>
#include <fstream>
#include <iterator>

#include "blocks/cd_codec.h"
#include "detect_support.h"

namespace {

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, by logarithms of the generator 2:
// built here independently of the codec's tables.
struct Field {
  uint8_t exp[512];
  int log[256];
  Field() {
    int x = 1;
    for (int k = 0; k < 255; k++) {
      exp[k] = exp[k + 255] = uint8_t(x);
      log[x] = k;
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
  }
  uint8_t mul(uint8_t a, uint8_t b) const { return a && b ? exp[log[a] + log[b]] : 0; }
  uint8_t pow2(int k) const { return exp[k % 255]; }
};
const Field gf;

// Syndromes S0 = sum v_k and S1 = sum v_k * 2^(len-1-k) of a codeword.
bool syndromes_zero(const std::vector<uint8_t>& v) {
  uint8_t s0 = 0, s1 = 0;
  const int len = int(v.size());
  for (int k = 0; k < len; k++) {
    s0 ^= v[k];
    s1 ^= gf.mul(v[k], gf.pow2(len - 1 - k));
  }
  return s0 == 0 && s1 == 0;
}

// The 86 P codewords (26 bytes: a column of 24 and its 2 parity bytes) and
// the 52 Q codewords (45 bytes: a diagonal of 43 and 2 parity bytes) over
// sector bytes 12..2351.
int bad_parity_codewords(const unsigned char* sector) {
  const unsigned char* s = sector + 12;
  int bad = 0;
  for (int m = 0; m < 86; m++) {
    std::vector<uint8_t> v;
    for (int k = 0; k < 26; k++) v.push_back(s[m + 86 * k]);
    bad += !syndromes_zero(v);
  }
  for (int m = 0; m < 52; m++) {
    std::vector<uint8_t> v;
    int index = (m >> 1) * 86 + (m & 1);
    for (int k = 0; k < 43; k++) {
      v.push_back(s[index]);
      index = (index + 88) % 2236;
    }
    v.push_back(s[2236 + m]);
    v.push_back(s[2236 + 52 + m]);
    bad += !syndromes_zero(v);
  }
  return bad;
}

// A CRC appended least significant byte first leaves a residue of 0.
bool edc_residue_zero(const unsigned char* from, int covered) { return cd_edc(from, covered + 4) == 0; }

struct Sector {
  unsigned char b[kCdSectorSize];
};

// Header, sub-header and user data of a sector of the given kind; the rest is
// left as garbage, which the rebuild must overwrite.
Sector raw_sector(int kind, int address, int seed) {
  static const Bytes iso = read_fixture("iso_head.bin");
  Sector s;
  for (int k = 0; k < kCdSectorSize; k++) s.b[k] = uint8_t(k * 7 + seed);
  s.b[12] = uint8_t(address >> 16);
  s.b[13] = uint8_t(address >> 8);
  s.b[14] = uint8_t(address);
  s.b[15] = uint8_t(kind == 1 ? 1 : kind == 2 ? 2 : 3);
  const unsigned char subheader[4] = {1, 0, uint8_t(kind == 3 ? 0x20 : 0x08), 0};
  std::memcpy(s.b + 16, subheader, 4);
  const int user = kind == 1 ? 16 : 24, size = kind == 3 ? 2324 : 2048;
  for (int k = 0; k < size; k++) s.b[user + k] = iso[(size_t(seed) * 2048 + k) % iso.size()];
  return s;
}

TEST(CdCodec, TablesHaveTheValuesOfTheStandard) {
  cd_tables_init();
  EXPECT_EQ(kGfMul2[0x80], 0x1D);
  EXPECT_EQ(kEdcTable[1], 0x90910101u);
  for (int x = 0; x < 256; x++) {
    EXPECT_EQ(kGfMul2[x], gf.mul(uint8_t(x), 2));
    EXPECT_EQ(kGfDiv3[gf.mul(uint8_t(x), 3)], x);
  }
  // The EDC bit by bit, least significant bit first.
  const Bytes iso = read_fixture("iso_head.bin");
  uint32_t crc = 0;
  for (int k = 0; k < 3000; k++) {
    crc ^= iso[k];
    for (int b = 0; b < 8; b++) crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0u);
  }
  EXPECT_EQ(cd_edc(iso.data(), 3000), crc);
}

TEST(CdCodec, RebuiltSectorsAreValidCodewords) {
  for (int kind = 1; kind <= 3; kind++) {
    SCOPED_TRACE(kind);
    Sector s = raw_sector(kind, 0x000203, kind);
    EXPECT_EQ(cd_sector_rebuild(s.b, -1, 0), kind);
    const unsigned char sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(std::memcmp(s.b, sync, 12), 0);
    EXPECT_EQ(s.b[12], 0x00);
    EXPECT_EQ(s.b[13], 0x02);
    EXPECT_EQ(s.b[14], 0x03);
    EXPECT_EQ(s.b[15], kind == 1 ? 1 : 2);
    if (kind == 1) {
      EXPECT_TRUE(edc_residue_zero(s.b, 2064));
      for (int k = 2068; k < 2076; k++) EXPECT_EQ(s.b[k], 0);
      EXPECT_EQ(bad_parity_codewords(s.b), 0);
    } else {
      EXPECT_EQ(std::memcmp(s.b + 16, s.b + 20, 4), 0);
      if (kind == 2) {
        EXPECT_TRUE(edc_residue_zero(s.b + 16, 2056));
        // Form 1 parity is computed with the header taken as zero.
        Sector z = s;
        std::memset(z.b + 12, 0, 4);
        EXPECT_EQ(bad_parity_codewords(z.b), 0);
        EXPECT_GT(bad_parity_codewords(s.b), 0);
      } else {
        EXPECT_TRUE(edc_residue_zero(s.b + 16, 2332));
      }
    }
    // Verification accepts the sector as it is, and at the address that
    // follows its predecessor's.
    Sector copy = s;
    EXPECT_EQ(cd_sector_rebuild(copy.b, -1, 1), kind);
    EXPECT_EQ(cd_sector_rebuild(copy.b, 0x000202, 1), kind);
    EXPECT_EQ(cd_sector_rebuild(copy.b, 0x000203, 1), 0);
    EXPECT_EQ(std::memcmp(copy.b, s.b, kCdSectorSize), 0);

    // Address and user data alone give back the whole sector.
    Sector bare = raw_sector(kind, 0x000203, kind + 50);
    const int user = kind == 1 ? 16 : 24, size = kind == 3 ? 2324 : 2048;
    std::memcpy(bare.b + user, s.b + user, size_t(size));
    cd_sector_rebuild(bare.b, -1, 0);
    EXPECT_EQ(std::memcmp(bare.b, s.b, kCdSectorSize), 0);
  }
}

TEST(CdCodec, DamagedSectorsFailAndStayUnchanged) {
  for (int kind = 1; kind <= 3; kind++) {
    Sector good = raw_sector(kind, 0x000200, 3);
    cd_sector_rebuild(good.b, -1, 0);
    const int edc = kind == 1 ? 2064 : kind == 2 ? 2072 : 2348;
    const int positions[] = {edc, edc + 3, 2076, 2247, 2248, 2351, 100, 13, 17};
    for (int at : positions) {
      if (kind == 3 && at >= 2076 && at != 2351) continue;  // form 2 has no parity
      if (kind != 1 && at == 13) continue;                  // no mode 2 code covers the address
      SCOPED_TRACE(testing::Message() << "kind " << kind << " byte " << at);
      Sector bad = good;
      bad.b[at] ^= 0x40;
      Sector before = bad;
      EXPECT_EQ(cd_sector_rebuild(bad.b, -1, 1), 0);
      EXPECT_EQ(std::memcmp(bad.b, before.b, kCdSectorSize), 0);
    }
  }
}

TEST(CdCodec, FormTwoIsFoundByTheSecondAttempt) {
  Sector s = raw_sector(3, 0x000200, 9);
  cd_sector_rebuild(s.b, -1, 0);
  EXPECT_EQ(s.b[15], 2);  // the marker 3 becomes 2
  EXPECT_EQ(cd_sector_rebuild(s.b, -1, 1), 3);
}

// A form 2 sector whose mode byte reads 1: the first attempt builds mode 1
// and fails, the second one builds form 2 over the same mode byte and
// matches, so the result is mode + form - 1 = 2.
TEST(CdCodec, FormTwoWithModeByteOneVerifiesAsTwo) {
  const Bytes iso = read_fixture("iso_head.bin");
  unsigned char s[kCdSectorSize] = {};
  s[13] = 0x02;
  s[15] = 3;
  s[18] = 0x20;
  std::memcpy(s + 24, iso.data(), 2324);
  cd_sector_rebuild(s, -1, 0);
  ASSERT_EQ(s[15], 2);
  s[15] = 1;  // form 2's EDC covers bytes 16..2347 only
  unsigned char copy[kCdSectorSize];
  std::memcpy(copy, s, sizeof copy);
  EXPECT_EQ(cd_sector_rebuild(s, -1, 1), 2);
  EXPECT_EQ(std::memcmp(copy, s, sizeof copy), 0);
  EXPECT_EQ(cd_sector_rebuild(s, 0x000174, 1), 2);  // 00:01:74 + one frame = 00:02:00
  // Rebuilding honours the mode byte: mode 1, form 1.
  EXPECT_EQ(cd_sector_rebuild(s, -1, 0), 1);
  EXPECT_EQ(s[15], 1);
}

TEST(CdCodec, AddressesStepOneFrameInBcd) {
  struct Step {
    int previous;
    unsigned char minute, second, frame;
  };
  const Step steps[] = {{0x000274, 0x00, 0x03, 0x00},
                        {0x005974, 0x01, 0x00, 0x00},
                        {0x995974, 0xA0, 0x00, 0x00},
                        {0x000208, 0x00, 0x02, 0x09},
                        {0x000209, 0x00, 0x02, 0x10}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.previous);
    Sector s = raw_sector(1, 0, 1);
    cd_sector_rebuild(s.b, st.previous, 0);
    EXPECT_EQ(s.b[12], st.minute);
    EXPECT_EQ(s.b[13], st.second);
    EXPECT_EQ(s.b[14], st.frame);
    EXPECT_EQ(cd_sector_rebuild(s.b, st.previous, 1), 1);
  }
}

}  // namespace

namespace {

Bytes cd_data(const char* name) {
  std::ifstream f(std::string(ZORVEL_TEST_DATA) + "/cd/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Sectors written by other encoders (libcdio's test image, vcdimager): each
// verifies as its kind at the address after its predecessor's, and its
// header and user data alone rebuild it bit for bit.
TEST(CdCodec, RealSectorsOfOtherEncodersAreRebuiltExactly) {
  struct Image {
    const char* name;
    int kinds[3];  // sectors of kind 1, 2, 3
  };
  const Image images[] = {
      {"isofs-m1-head.bin", {40, 0, 0}}, {"vcd-form1-form2.bin", {0, 8, 32}}, {"vcd-form2-subheaders.bin", {0, 0, 30}}};
  for (const Image& image : images) {
    SCOPED_TRACE(image.name);
    const Bytes data = cd_data(image.name);
    ASSERT_EQ(data.size() % kCdSectorSize, 0u);
    int counts[4] = {};
    int previous = -1;
    for (size_t at = 0; at < data.size(); at += kCdSectorSize) {
      Sector real;
      std::memcpy(real.b, &data[at], kCdSectorSize);
      const int kind = cd_sector_rebuild(real.b, previous, 1);
      counts[kind]++;
      if (!kind) continue;
      previous = real.b[12] << 16 | real.b[13] << 8 | real.b[14];
      // Keep only what the "cd" transform keeps: address, mode (3 marks
      // form 2), sub-header and user data.
      Sector bare;
      std::memset(bare.b, 0x55, kCdSectorSize);
      std::memcpy(bare.b + 12, real.b + 12, 4);
      if (kind == 3) bare.b[15] = 3;
      const int user = kind == 1 ? 16 : 24, size = kind == 3 ? 2324 : 2048;
      if (kind != 1) std::memcpy(bare.b + 16, real.b + 16, 4);
      std::memcpy(bare.b + user, real.b + user, size_t(size));
      EXPECT_EQ(cd_sector_rebuild(bare.b, -1, 0), kind);
      EXPECT_EQ(std::memcmp(bare.b, real.b, kCdSectorSize), 0) << "sector " << at / kCdSectorSize;
      if (kind != 3) {
        Sector z = real;
        if (kind == 2) std::memset(z.b + 12, 0, 4);  // form 1 parity sees a zero header
        EXPECT_EQ(bad_parity_codewords(z.b), 0);
      }
    }
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], image.kinds[0]);
    EXPECT_EQ(counts[2], image.kinds[1]);
    EXPECT_EQ(counts[3], image.kinds[2]);
  }
}

}  // namespace
