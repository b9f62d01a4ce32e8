#include "blocks/exe_transform.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>

#include "blocks/block_format.h"
#include "core/failure.h"
#include "core/resource_monitor.h"
#include "tests/transform_test_util.h"

namespace {

Bytes encode(const Bytes& data, int begin) {
  TempFile in(data), out;
  encode_exe(in.f, out.f, int(data.size()), begin);
  return out.bytes();
}

// Restores payload in write mode; the result must be its whole data length.
Bytes decode(const Bytes& payload) {
  TempFile out;
  int n = run_inverse(payload, out.f, [&](ArithmeticCoder& c, FILE* o) {
    int diff = 0;
    int r = decode_exe(c, int(payload.size()), o, ExtractMode::write, diff, 0, 0);
    EXPECT_EQ(diff, 0);
    return r;
  });
  EXPECT_EQ(n, int(payload.size()) - 4);
  return out.bytes();
}

// diff of a compare-mode run of payload against file.
int compare(const Bytes& payload, const Bytes& file, int diff = 0) {
  TempFile against(file);
  run_inverse(payload, against.f, [&](ArithmeticCoder& c, FILE* o) {
    return decode_exe(c, int(payload.size()), o, ExtractMode::compare, diff, 0, 0);
  });
  return diff;
}

Bytes header(U32 begin) { return {U8(begin >> 24), U8(begin >> 16), U8(begin >> 8), U8(begin)}; }

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Bytes written at given positions of an otherwise zero block.
struct Patch {
  int at;
  Bytes bytes;
};
Bytes block(int len, const std::vector<Patch>& patches) {
  Bytes b(size_t(len), 0);
  for (const Patch& p : patches)
    for (size_t j = 0; j < p.bytes.size(); j++) b[size_t(p.at) + j] = p.bytes[j];
  return b;
}

}  // namespace

// Each case: input block, begin, and the expected data part of the payload.
struct ExeCase {
  const char* what;
  Bytes input;
  int begin;
  Bytes expected;
};

TEST(ExeTransform, FixedVectors) {
  const std::vector<ExeCase> cases = {
      {"call at 10 with begin 0x1000", block(20, {{10, {0xE8, 0x10, 0, 0, 0}}}), 0x1000,
       block(20, {{10, {0xE8, 0xB0, 0xA0, 0xAF, 0x00}}})},
      {"five bytes or fewer stay", {0xE8, 0x10, 0, 0, 0}, 7, {0xE8, 0x10, 0, 0, 0}},
      {"opcode at chunk position 0 is not visited", {0xE8, 1, 0, 0, 0, 0}, 0, {0xE8, 1, 0, 0, 0, 0}},
      {"opcode at chunk position 1 is rewritten", {0, 0xE8, 1, 0, 0, 0}, 0, {0, 0xE8, 0xB0, 0xB0, 0xB7, 0}},
      // x = 0xFF403020, a = x + 5 + 1 = 0xFF403026, still negative.
      {"jmp", block(8, {{1, {0xE9, 0x20, 0x30, 0x40, 0xFF}}}), 0, block(8, {{1, {0xE9, 0xF0, 0x80, 0x96, 0xFF}}})},
      {"jcc 0F 85", block(12, {{2, {0x0F, 0x85, 0x10, 0, 0, 0}}}), 0,
       block(12, {{2, {0x0F, 0x85, 0xB0, 0xB0, 0xA8, 0}}})},
      {"0F without 8x is no jump", block(12, {{2, {0x0F, 0x75, 0x10, 0, 0, 0}}}), 0,
       block(12, {{2, {0x0F, 0x75, 0x10, 0, 0, 0}}})},
      {"top byte neither 00 nor FF", block(12, {{2, {0xE8, 0x10, 0, 0, 0x01}}}), 0,
       block(12, {{2, {0xE8, 0x10, 0, 0, 0x01}}})},
      {"target before the stream start", block(10, {{4, {0xE8, 0x00, 0xFF, 0xFF, 0xFF}}}), 0,
       block(10, {{4, {0xE8, 0x4F, 0x4F, 0xB9, 0xFF}}})},
  };
  for (const ExeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes payload = encode(c.input, c.begin);
    EXPECT_EQ(payload, concat(header(U32(c.begin)), c.expected));
    EXPECT_EQ(decode(payload), c.input);
  }
}

// No rewrite looks across a 64 KiB chunk boundary: windows that cross it stay,
// and positions in the next chunk count from its start s = 65536.
TEST(ExeTransform, ChunkBoundaries) {
  const int s = 65536;
  Bytes in =
      block(2 * s + 100,
            {{s - 3, {0xE8, 0x10, 0, 0, 0}}, {s + 3, {0xE8, 0x10, 0, 0, 0}}, {2 * s - 1, {0x0F, 0x85, 0x10, 0, 0, 0}}});
  Bytes payload = encode(in, 0x100);
  Bytes data(payload.begin() + 4, payload.end());
  U32 a = 0x10 + U32(s) + 0x100 + 7 + 1;  // chunk start + begin + p + 1
  Bytes expected = in;
  expected[s + 4] = U8(((a >> 16) & 0xFF) ^ 0xB0);
  expected[s + 5] = U8(((a >> 8) & 0xFF) ^ 0xB0);
  expected[s + 6] = U8((a & 0xFF) ^ 0xB0);
  expected[s + 7] = 0;
  EXPECT_EQ(data, expected);
  EXPECT_EQ(decode(payload), in);
}

// A rewritten byte of 00 or FF can be the sign byte of a further rewrite at a
// lower position; dense random code full of such chains must come back exactly.
TEST(ExeTransform, ChainsOfRewritesRoundTrip) {
  std::mt19937 rng(12345);
  const U8 alphabet[] = {0xE8, 0xE9, 0x0F, 0x80, 0x8F, 0x00, 0xFF, 0xB0, 0x4F, 0x12};
  for (int trial = 0; trial < 200; trial++) {
    int len = int(rng() % 300);
    if (trial == 199) len = 200000;  // several chunks
    Bytes in(static_cast<size_t>(len), 0);
    for (auto& b : in) b = alphabet[rng() % 10];
    int begin = int(rng());
    Bytes payload = encode(in, begin);
    ASSERT_EQ(payload.size(), in.size() + 4);
    ASSERT_EQ(decode(payload), in) << "trial " << trial;
  }
}

TEST(ExeTransform, CompareModeReportsTheFirstDifference) {
  Bytes in = block(40, {{10, {0xE8, 0x10, 0, 0, 0}}, {30, {0xE9, 0xF0, 0xFF, 0xFF, 0xFF}}});
  Bytes payload = encode(in, 5000);
  EXPECT_EQ(compare(payload, in), 0);
  Bytes other = in;
  other[12] ^= 1;  // inside a rewritten displacement
  other[35] ^= 1;
  EXPECT_EQ(compare(payload, other), 13);
  EXPECT_EQ(compare(payload, Bytes(in.begin(), in.begin() + 25)), 26);  // file too short
  EXPECT_EQ(compare(payload, other, 3), 3);                             // an earlier diff stays
}

TEST(ExeTransform, SkipModeConsumesThePayload) {
  Bytes in = block(100, {{50, {0xE8, 1, 2, 0, 0}}});
  Bytes payload = encode(in, 0);
  int diff = 0;
  int n = run_inverse(payload, nullptr, [&](ArithmeticCoder& c, FILE* o) {
    return decode_exe(c, int(payload.size()), o, ExtractMode::skip, diff, 0, 0);
  });
  EXPECT_EQ(n, 100);
  EXPECT_EQ(diff, 0);
}

TEST(ExeTransform, ShortInputRaisesAndReleasesTheBuffer) {
  Bytes in(100, 0x90);
  TempFile f(in), out;
  int64_t before = resource_monitor.in_use;
  try {
    encode_exe(f.f, out.f, 101, 0);
    FAIL() << "no error raised";
  } catch (const ZorvelError& e) {
    EXPECT_STREQ(e.msg, "encode_exe read error");
  }
  EXPECT_EQ(resource_monitor.in_use, before);
}

namespace {

Bytes test_file(const std::string& name) { return read_bytes(std::string(ZORVEL_TEST_DATA) + "/" + name); }

}  // namespace

// Real x86-64 code: the text sections of two programs and the head of a
// whole ELF program (headers and tables, then code).
TEST(ExeTransform, RealBinariesRoundTrip) {
  for (const char* name : {"files/code.bin", "detect/x86.bin", "files/elf_head.bin"}) {
    Bytes in = test_file(name);
    ASSERT_GT(in.size(), 10000u) << name;
    SCOPED_TRACE(name);
    Bytes payload = encode(in, 1234567);
    ASSERT_EQ(payload.size(), in.size() + 4);
    size_t changed = 0;
    for (size_t j = 0; j < in.size(); j++) changed += payload[j + 4] != in[j];
    EXPECT_GT(changed, in.size() / 300) << "real code has many calls";
    EXPECT_EQ(decode(payload), in);
    EXPECT_EQ(compare(payload, in), 0);
  }
}

// A chain that only the downward walk over the bytes as rewritten so far
// produces, and the progress display of the inverse.

// 00 E8 E8 A9 00 00 00, begin 0. At p = 6 (opcode E8 at 2): a = 0xA9 + 7 =
// 0xB0, so bytes 3..6 become B0 B0 00 00. At p = 5 the opcode is the E8 at 1
// and the sign byte is the 00 just written at 5: x = 0x00B0B0E8, a = x + 6,
// bytes 2..5 become 00 00 5E 00 (the E8 at 2 was a displacement byte of this
// call). A walk upwards would give 00 E8 B0 19 5E 00 00.
TEST(ExeTransform, ChainThroughARewrittenSignByte) {
  const Bytes in = {0x00, 0xE8, 0xE8, 0xA9, 0x00, 0x00, 0x00};
  const Bytes payload = encode(in, 0);
  EXPECT_EQ(payload, (Bytes{0, 0, 0, 0, 0x00, 0xE8, 0x00, 0x00, 0x5E, 0x00, 0x00}));
  TempFile out;
  int diff = 0;
  int n = run_inverse(payload, out.f, [&](ArithmeticCoder& c, FILE* o) {
    return decode_exe(c, int(payload.size()), o, ExtractMode::write, diff, 0, 0);
  });
  EXPECT_EQ(n, 7);
  EXPECT_EQ(out.bytes(), in);
}

// With a progress total the inverse shows the percentage of done + k in
// total after data byte k whenever k + 6 is a multiple of 4096: here at
// k = 4090 and k = 8186 of an 8200-byte block that starts at 1000.
TEST(ExeTransform, InverseProgressAfterByteKWhenKPlus6IsAMultipleOf4096) {
  const Bytes payload = encode(Bytes(8200, 0x90), 0);
  set_progress_display(true);
  TempFile captured;
  fflush(stdout);
  const int saved = dup(1);
  dup2(fileno(captured.f), 1);
  int diff = 0;
  run_inverse(payload, nullptr, [&](ArithmeticCoder& c, FILE* o) {
    return decode_exe(c, int(payload.size()), o, ExtractMode::skip, diff, 1000, 20000);
  });
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  const Bytes shown = captured.bytes();
  const std::string back(7, '\b');
  // 5090 * 100 / 20001 and 9186 * 100 / 20001.
  EXPECT_EQ(std::string(shown.begin(), shown.end()), " 25.45%" + back + " 45.93%" + back);
}
