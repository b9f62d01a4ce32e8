#include "blocks/cd_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "blocks/cd_codec.h"
#include "transform_test_util.h"

namespace {

constexpr int kSector = 2352;

// A run of complete sectors of one kind built by the sector codec from
// random user data, with consecutive addresses from minute:second:frame
// (BCD) and one sub-header for the mode 2 kinds.
Bytes sector_run(int kind, int count, int first_address = 0x000200, U32 seed = 1, const U8 subheader[4] = nullptr) {
  static const U8 form1_sub[4] = {0, 0, 0x08, 0}, form2_sub[4] = {1, 0, 0x20, 0};
  if (!subheader) subheader = kind == kCdMode2Form2 ? form2_sub : form1_sub;
  std::mt19937 rng(seed);
  Bytes run;
  unsigned char s[kSector];
  int previous = -1;
  for (int n = 0; n < count; n++) {
    for (auto& b : s) b = U8(rng());
    s[12] = U8(first_address >> 16);
    s[13] = U8(first_address >> 8);
    s[14] = U8(first_address);
    s[15] = U8(kind);  // 1, 2, or the form 2 marker 3
    for (int j = 0; j < 4; j++) s[16 + j] = subheader[j];
    cd_sector_rebuild(s, previous, 0);
    previous = s[12] << 16 | s[13] << 8 | s[14];
    run.insert(run.end(), s, s + kSector);
  }
  return run;
}

Bytes encode(const Bytes& data, int kind) {
  TempFile in(data), out;
  cd_transform_encode(in.f, out.f, int(data.size()), kind);
  return out.bytes();
}

// Decodes payload in the given mode against (or into) target; returns the
// rebuilt length and sets diff.
int decode(const Bytes& payload, FILE* target, ExtractMode mode, int& diff) {
  TempFile in(payload);
  int n = cd_transform_decode(in.f, int(payload.size()), target, mode, diff);
  EXPECT_TRUE(in.at_end()) << "payload bytes left unread";
  return n;
}

Bytes restore(const Bytes& payload) {
  TempFile out;
  int diff = 0;
  int n = decode(payload, out.f, ExtractMode::write, diff);
  EXPECT_EQ(diff, 0);
  Bytes b = out.bytes();
  EXPECT_EQ(n, int(b.size()));
  return b;
}

int compare(const Bytes& payload, const Bytes& file) {
  TempFile against(file);
  int diff = 0;
  decode(payload, against.f, ExtractMode::compare, diff);
  return diff;
}

Bytes with_tail(Bytes run, int n, U32 seed = 99) {
  std::mt19937 rng(seed);
  for (int j = 0; j < n; j++) run.push_back(U8(rng()));
  return run;
}

}  // namespace

// The sector builder itself: the codec accepts what it built, as the kind
// that was asked for.
TEST(CdTransform, TestSectorsVerify) {
  for (int kind = 1; kind <= 3; kind++) {
    Bytes run = sector_run(kind, 2);
    EXPECT_EQ(cd_sector_rebuild(run.data(), -1, 1), kind);
    int address = run[12] << 16 | run[13] << 8 | run[14];
    EXPECT_EQ(cd_sector_rebuild(run.data() + kSector, address, 1), kind);
  }
}

// 10 mode 1 sectors: 2 + 4 + 10 * 2048 bytes, the tail length 0 and the
// first address and mode byte first, then each sector's 2048 user bytes.
TEST(CdTransform, Mode1RunStoresOnlyUserData) {
  Bytes run = sector_run(kCdMode1, 10);
  Bytes payload = encode(run, kCdMode1);
  ASSERT_EQ(payload.size(), 20486u);
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 6), (Bytes{0, 0, run[12], run[13], run[14], 1}));
  for (int n = 0; n < 10; n++)
    EXPECT_TRUE(std::equal(run.begin() + n * kSector + 16, run.begin() + n * kSector + 16 + 2048,
                           payload.begin() + 6 + n * 2048))
        << n;
  EXPECT_EQ(restore(payload), run);
}

// 3 form 2 sectors and a 100-byte tail: 2 + 8 + 3 * 2324 + 4 + 100 bytes,
// the stored mode byte being the form 2 marker 3.
TEST(CdTransform, Form2RunWithTail) {
  Bytes in = with_tail(sector_run(kCdMode2Form2, 3), 100);
  Bytes payload = encode(in, kCdMode2Form2);
  ASSERT_EQ(payload.size(), 7086u);
  EXPECT_EQ(payload[0], 0x00);
  EXPECT_EQ(payload[1], 0x64);
  EXPECT_EQ(payload[5], 3);
  EXPECT_TRUE(std::equal(in.end() - 100, in.end(), payload.end() - 100));
  Bytes out = restore(payload);
  EXPECT_EQ(out.size(), 7156u);
  EXPECT_EQ(out, in);
}

// One form 1 sector: its sub-header is stored in the first header and again
// as the last sub-header.
TEST(CdTransform, SingleForm1SectorStoresItsSubHeaderTwice) {
  const U8 sub[4] = {3, 1, 0x08, 0x40};
  Bytes run = sector_run(kCdMode2Form1, 1, 0x102030, 5, sub);
  Bytes payload = encode(run, kCdMode2Form1);
  ASSERT_EQ(payload.size(), 2u + 8 + 2048 + 4);
  EXPECT_EQ(Bytes(payload.begin() + 2, payload.begin() + 10), (Bytes{0x10, 0x20, 0x30, 2, 3, 1, 0x08, 0x40}));
  EXPECT_EQ(Bytes(payload.end() - 4, payload.end()), (Bytes{3, 1, 0x08, 0x40}));
  EXPECT_EQ(restore(payload), run);
}

// Lengths and round trips across the kinds, with addresses that carry over
// a second and a minute, and tails of every kind of size.
TEST(CdTransform, RunsOfEveryKindRoundTrip) {
  struct Case {
    int kind, sectors, first, tail;
    size_t payload;
  } cases[] = {
      {kCdMode1, 1, 0x000000, 0, 2 + 4 + 2048},
      {kCdMode1, 4, 0x005973, 2351, 2 + 4 + 4 * 2048 + 2351},
      {kCdMode2Form1, 5, 0x000272, 1, 2 + 8 + 5 * 2048 + 4 + 1},
      {kCdMode2Form1, 2, 0x995974, 0, 2 + 8 + 2 * 2048 + 4},
      {kCdMode2Form2, 4, 0x125973, 7, 2 + 8 + 4 * 2324 + 4 + 7},
      {kCdMode1, 0, 0, 1000, 2 + 1000},
      {kCdMode2Form2, 0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " sectors " << c.sectors << " tail " << c.tail);
    Bytes in = with_tail(sector_run(c.kind, c.sectors, c.first, U32(c.sectors + c.tail)), c.tail);
    Bytes payload = encode(in, c.kind);
    EXPECT_EQ(payload.size(), c.payload);
    EXPECT_EQ(restore(payload), in);
    EXPECT_EQ(compare(payload, in), 0);
  }
}

TEST(CdTransform, CompareModeReportsTheFirstDifference) {
  Bytes in = with_tail(sector_run(kCdMode1, 2), 10);
  Bytes payload = encode(in, kCdMode1);
  EXPECT_EQ(compare(payload, in), 0);
  Bytes other = in;
  other[kSector + 100] ^= 1;  // second sector, byte 100
  other[kSector + 200] ^= 1;
  EXPECT_EQ(compare(payload, other), 2453);
  other = in;
  other[2 * kSector + 5] ^= 1;  // tail index 5
  EXPECT_EQ(compare(payload, other), 4710);
  EXPECT_EQ(compare(payload, Bytes(in.begin(), in.begin() + 3000)), 3001);
}

TEST(CdTransform, SkipModeReturnsTheSameLength) {
  Bytes in = with_tail(sector_run(kCdMode2Form1, 3), 33);
  Bytes payload = encode(in, kCdMode2Form1);
  int diff = 0;
  EXPECT_EQ(decode(payload, nullptr, ExtractMode::skip, diff), int(in.size()));
  EXPECT_EQ(diff, 0);
}

// What cannot be rebuilt shows up as a difference, so the transform check
// rejects the block: a corrupted error-correction byte, a gap in the
// addresses, a sub-header that changed in a middle sector.
TEST(CdTransform, SectorsThatDoNotRebuildFailTheCheck) {
  Bytes in = sector_run(kCdMode1, 3);
  in[kSector + 2300] ^= 0x10;  // Q parity of the second sector
  EXPECT_EQ(compare(encode(in, kCdMode1), in), kSector + 2300 + 1);

  // 00:02:10, 00:02:11, then 00:02:13 where 00:02:12 belongs.
  Bytes gap = sector_run(kCdMode2Form1, 2, 0x000210, 1), late = sector_run(kCdMode2Form1, 1, 0x000213, 2);
  gap.insert(gap.end(), late.begin(), late.end());
  EXPECT_EQ(compare(encode(gap, kCdMode2Form1), gap), 2 * kSector + 14 + 1);

  const U8 other_sub[4] = {1, 0, 0x20, 1};
  Bytes mid = sector_run(kCdMode2Form2, 3, 0x000300, 3);
  Bytes changed = sector_run(kCdMode2Form2, 2, 0x000301, 3, other_sub);
  std::copy(changed.begin(), changed.begin() + kSector, mid.begin() + kSector);
  EXPECT_EQ(compare(encode(mid, kCdMode2Form2), mid), kSector + 16 + 3 + 1);
}

// A damaged archive can hand the inverse any bytes and any length: it must
// end, read no more than it is told, and rebuild whole sectors only.
TEST(CdTransform, DamagedPayloadsEnd) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 300; trial++) {
    Bytes payload(rng() % 12000);
    for (auto& b : payload) b = U8(rng() % 4 == 0 ? rng() % 4 : rng());
    int len = trial % 3 == 0 ? int(rng() % 20000) - 10 : int(payload.size());
    TempFile in(payload), out;
    int diff = 0;
    int n = cd_transform_decode(in.f, len, out.f, ExtractMode::write, diff);
    EXPECT_EQ(n, int(out.bytes().size()));
    EXPECT_LE(n, (std::max(len, 0) / 2048 + 1) * kSector + 65535);
  }
}

namespace {

int kind_of(const unsigned char* s) { return s[15] == 1 ? kCdMode1 : (s[18] & 0x20) ? kCdMode2Form2 : kCdMode2Form1; }

}  // namespace

// Real raw images (tests/data/cd): runs cut as the detector cuts them, where
// the sub-header changes, the changed sector ending the run; each is rebuilt
// bit-exactly from its stored form.
TEST(CdTransform, RealImagesRebuildExactly) {
  const char* names[] = {"isofs-m1-head.bin", "vcd-form1-form2.bin", "vcd-form2-subheaders.bin"};
  int runs = 0;
  for (const char* name : names) {
    Bytes image = read_bytes(std::string(ZORVEL_TEST_DATA) + "/cd/" + name);
    ASSERT_EQ(image.size() % kSector, 0u) << name;
    const int count = int(image.size() / kSector);
    for (int first = 0; first < count;) {
      const unsigned char* s = image.data() + first * kSector;
      int last = first;
      while (last + 1 < count && std::equal(s + 15, s + 20, s + (last + 1 - first) * kSector + 15)) last++;
      if (last + 1 < count && kind_of(s + (last + 1 - first) * kSector) == kind_of(s)) last++;
      SCOPED_TRACE(testing::Message() << name << " sectors " << first << ".." << last);
      Bytes in(image.begin() + first * kSector, image.begin() + (last + 1) * kSector);
      Bytes payload = encode(in, kind_of(s));
      const int n = last - first + 1;
      const int k = kind_of(s);
      size_t expected = k == kCdMode1 ? 2 + 4 + 2048 * n : k == kCdMode2Form1 ? 14 + 2048 * n : 14 + 2324 * n;
      EXPECT_EQ(payload.size(), expected);
      EXPECT_EQ(compare(payload, in), 0);
      EXPECT_EQ(restore(payload), in);
      runs++;
      first = last + 1;
    }
  }
  EXPECT_GE(runs, 10);
}

// The last sector of a run at the end of a file is not verified by the
// detector; with one corrupted parity byte it cannot be rebuilt, so the
// check fails and the block is stored as "default", still restored exactly.
TEST(CdProgram, BlockThatDoesNotRebuildIsStoredAsDefault) {
  auto files = data_files("cd", {"isofs-m1-head.bin"});
  Bytes& image = files[0].second;
  const int at = int(image.size()) - kSector + 2300;
  image[size_t(at)] ^= 0x01;
  std::string log = program_round_trip(1, files);
  EXPECT_EQ(block_lines(log, "cd"), 1) << log;
  EXPECT_NE(log.find("Transform fails at " + std::to_string(at) + ", skipping...\n"), std::string::npos) << log;
}
