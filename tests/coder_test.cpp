// The arithmetic coder and the refinement stages, without the models' help.
// This executable defines model_step itself (a script of probabilities), so
// the linker never pulls in the real one: the coder's output depends only on
// the coder, the stages and the script.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "core/tables.h"
#include "step/arithmetic_coder.h"
#include "tests/stream_driver.h"

TEST(FixedRateRefiner, InitialBins) {
  FixedRateRefiner r(2);
  EXPECT_EQ(r.bin(0), 0);
  EXPECT_EQ(r.bin(1), 32);
  EXPECT_EQ(r.bin(2), 48);
  EXPECT_EQ(r.bin(16), 32752);
  EXPECT_EQ(r.bin(31), 65488);
  EXPECT_EQ(r.bin(32), 65520);
  EXPECT_EQ(r.bin(33), 0);
  EXPECT_EQ(r.bin(33 + 32), 65520);
}

TEST(FixedRateRefiner, FirstCallTrainsContextZeroAndRunsSettle) {
  FixedRateRefiner r(4);
  last_bit = 1;
  int p = r.refine(2048, 2, 7);  // trains bins 0 and 1 of context 0 first
  EXPECT_EQ(r.bin(0), (65662 - 0) >> 7);
  EXPECT_EQ(r.bin(1), 32 + ((65662 - 32) >> 7));
  // logit 1: bins 16 and 17 of context 2, w = 1.
  EXPECT_EQ(p, (32752 * 127 + r.bin(66 + 17) * 1) >> 11);
  for (int i = 0; i < 2000; i++) p = r.refine(2048, 2, 7);
  EXPECT_EQ(r.bin(66 + 16), 65535);
  EXPECT_EQ(p, 4095);
  last_bit = 0;
  for (int i = 0; i < 2000; i++) p = r.refine(2048, 2, 7);
  EXPECT_EQ(r.bin(66 + 16), 0);
  EXPECT_EQ(p, 0);
}

// The side-by-side pair must behave as two separate stages: same refined
// probabilities and the same bins, each in its own half of a context's row,
// including the first call of each stage training its own bins of context 0.
TEST(RefinerPair, MatchesTwoSeparateStages) {
  const int n = 8;
  FixedRateRefiner a(n), b(n);
  RefinerPair pair(n);
  U32 x = 12345;
  auto next = [&x] { return x = x * 1103515245u + 12345u, int(x >> 8); };
  for (int i = 0; i < 5000; i++) {
    last_bit = next() & 1;
    const int cx = next() % n, pa = next() % 4096, pb = next() % 4096;
    const int g = (last_bit << 16) + (last_bit << 7) - last_bit - last_bit;
    ASSERT_EQ(pair.refine_first7(prob_to_logit(pa), cx, g), a.refine(pa, cx, 7)) << i;
    ASSERT_EQ(pair.refine_second7(prob_to_logit(pb), cx, g), b.refine(pb, cx, 7)) << i;
  }
  for (int c = 0; c < n; c++)
    for (int j = 0; j < 33; j++) {
      ASSERT_EQ(pair.bin(66 * c + j), a.bin(33 * c + j));
      ASSERT_EQ(pair.bin(66 * c + 33 + j), b.bin(33 * c + j));
    }
}

static std::vector<int> read_all(FILE* f) {
  std::vector<int> v;
  rewind(f);
  for (int c; (c = getc(f)) != EOF;) v.push_back(c);
  return v;
}

TEST(ArithmeticCoder, EmptyStreamIsOneZeroByte) {
  compression_level = 5;
  FILE* f = tmpfile();
  ArithmeticCoder coder(CoderMode::compress, f);
  coder.flush();
  EXPECT_EQ(read_all(f), std::vector<int>{0});
  fclose(f);
}

TEST(ArithmeticCoder, LevelZeroMovesPlainBytes) {
  compression_level = 0;
  FILE* f = tmpfile();
  {
    ArithmeticCoder coder(CoderMode::compress, f);
    coder.compress_byte(-1);
    coder.compress_byte(0x141);
    coder.flush();  // writes nothing at level 0
  }
  EXPECT_EQ(read_all(f), (std::vector<int>{0xFF, 0x41}));
  rewind(f);
  ArithmeticCoder dec(CoderMode::decompress, f);
  EXPECT_EQ(dec.decompress_byte(), 0xFF);
  EXPECT_EQ(dec.decompress_byte(), 0x41);
  EXPECT_EQ(dec.decompress_byte(), -1);
  fclose(f);
}

TEST(ArithmeticCoder, CompressModeReadsTheAlternateInput) {
  compression_level = 0;
  FILE* alt = tmpfile();
  putc(7, alt);
  rewind(alt);
  FILE* f = tmpfile();
  ArithmeticCoder coder(CoderMode::compress, f);
  EXPECT_EQ(coder.decompress_byte(), -1);  // no alternate input yet
  coder.set_alt_file(alt);
  EXPECT_EQ(coder.decompress_byte(), 7);
  EXPECT_EQ(coder.decompress_byte(), -1);
  fclose(alt);
  fclose(f);
}

TEST(ArithmeticCoder, DecoderReadsFourBytesAtStartAndFFBeyondTheEnd) {
  compression_level = 3;
  FILE* f = tmpfile();
  putc(0x12, f);
  rewind(f);
  ArithmeticCoder dec(CoderMode::decompress, f);
  EXPECT_EQ(dec.bytes_past_end(), 3);
  fclose(f);
}

// The bit predictor's seven refinement stages and the coder under the
// scripted model step, checked byte for byte against a model of the coder
// written out here step by step.
namespace {

// The scripted probability of call i: long runs at both extremes first (they
// drive the refined probability to exactly 0 and 4095), then values spread
// over the whole range with the edges 0, 1, 2047, 2048, 4094 and 4095 mixed in.
const int kRunBits = 4000;
const int kBits = 3 * kRunBits + 24000;

int scripted_p0(int i) {
  if (i < kRunBits) return 0;
  if (i < 2 * kRunBits) return 4095;
  if (i < 3 * kRunBits) return 2047;
  U32 h = hash5(U32(i), 77);
  static const int edges[] = {0, 1, 2047, 2048, 4094, 4095};
  if ((h & 15) == 0) return edges[(h >> 4) % 6];
  return int((h >> 8) % 4096);
}

// The bit coded at position i: runs of 0 and of 1 with the extreme scripts,
// then bits that mostly follow the script.
int scripted_bit(int i) {
  if (i < kRunBits) return 0;
  if (i < 2 * kRunBits) return 1;
  if (i < 3 * kRunBits) return int(hash5(U32(i), 5) & 1);
  U32 h = hash5(U32(i), 9);
  return int((h & 4095) < U32(scripted_p0(i - 1)));
}

// What the stub saw at each call.
struct StepSeen {
  int bit_pos, partial_byte, byte_pos, back1;
};
std::vector<StepSeen> seen;

}  // namespace

int model_step() {
  static int calls = 0;
  seen.push_back({bit_pos, partial_byte, byte_pos, history.back(1)});
  return scripted_p0(calls++);
}

namespace {

// One refinement stage as the coding rules give it.
struct RefStage {
  std::vector<int> bins;
  int last = 0;
  explicit RefStage(int n) : bins(33 * size_t(n)) {
    for (int c = 0; c < n; c++)
      for (int j = 0; j < 33; j++) bins[33 * size_t(c) + j] = j == 0 ? 0 : j == 32 ? 65520 : 16 * kLogisticPoints[j];
  }
  int refine(int prob, int cx, int bit) {
    int s = prob_to_logit(prob);
    int g = bit ? 65536 + 128 - 2 : 0;
    for (int k : {last, last + 1}) {
      int d = g - bins[k];
      // floor(d / 128): the arithmetic shift, written out.
      bins[k] += d >= 0 ? d / 128 : -((-d + 127) / 128);
    }
    last = (s + 2048) / 128 + 33 * cx;
    int w = (s + 2048) % 128;
    return (bins[last] * (128 - w) + bins[last + 1] * w) / 2048;
  }
};

// The coder and the predictor, each step in the order the coding rules give.
struct RefCoder {
  U32 low = 0, high = 0xFFFFFFFF;
  int prob = 2048;
  int partial = 1, calls = 0;
  std::vector<int> bytes;  // coded history
  std::vector<U8> out;
  int zero_probs = 0, full_probs = 0;
  RefStage s1{256}, s2{0x10000}, s3{0x10000}, s4{0x10000}, s5{0x10000}, s6{0x10000}, s7{0x10000};

  int back(int i) const { return int(bytes.size()) >= i ? bytes[bytes.size() - i] : 0; }

  void code(int bit) {
    int p = prob;
    zero_probs += p == 0;
    full_probs += p == 4095;
    if (p < 2048) p++;
    U32 r = high - low;
    U32 xmid = low + (r >> 12) * U32(p) + (((r & 0xFFF) * U32(p)) >> 12);
    if (bit)
      high = xmid;
    else
      low = xmid + 1;
    predict(bit);
    while ((low >> 24) == (high >> 24)) {
      out.push_back(U8(high >> 24));
      low <<= 8;
      high = (high << 8) | 255;
    }
  }
  void predict(int bit) {
    partial = 2 * partial + bit;
    if (partial >= 256) {
      bytes.push_back(partial - 256);
      partial = 1;
    }
    int p0 = scripted_p0(calls++);
    U32 b1 = U32(back(1)), b2 = U32(back(2)), b3 = U32(back(3));
    int c1 = partial;
    int c2 = int(b1 * 256 + U32(partial));
    int c3 = int((U32(partial) ^ hash5(b1, b2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)) & 0xFFFF);
    int c4 = int((U32(partial) ^ hash5(b1, b2, b3, 0xFFFFFFFF, 0xFFFFFFFF)) & 0xFFFF);
    int p1 = s1.refine(p0, c1, bit);
    int p2 = s2.refine(p0, c2, bit);
    int p3 = s3.refine(p0, c3, bit);
    int p4 = s4.refine(p0, c4, bit);
    int q = (p0 + p2 + p3 + p4 + 2) / 4;
    int p5 = s5.refine(p1, c2, bit);
    int p6 = s6.refine(p1, c3, bit);
    int p7 = s7.refine(p1, c4, bit);
    int r = (p1 + p5 + p6 + p7 + 2) / 4;
    prob = (r + q + 1) / 2;
  }
  void flush() { out.push_back(U8(low >> 24)); }
};

Bytes coded_by_the_program() {
  FILE* f = std::tmpfile();
  ArithmeticCoder coder(CoderMode::compress, f);
  for (int i = 0; i < kBits; i++) coder.code_bit(scripted_bit(i));
  coder.flush();
  Bytes out = file_contents(f);
  std::fclose(f);
  return out;
}

// The whole chain (coder, the seven stages with their contexts and inputs,
// the two averages) gives exactly the bytes of the coding rules, the
// refined probability reaching 0 and 4095 on the way; the decoder gets every
// bit back and reads exactly 3 bytes beyond the end of the complete stream.
TEST(BitPredictor, CodedBytesFollowTheCodingRules) {
  start_run(1);
  RefCoder ref;
  for (int i = 0; i < kBits; i++) ref.code(scripted_bit(i));
  ref.flush();
  EXPECT_GT(ref.zero_probs, 100);
  EXPECT_GT(ref.full_probs, 100);

  Bytes archive = in_child(coded_by_the_program);
  ASSERT_EQ(archive.size(), ref.out.size());
  size_t first = 0;
  while (first < archive.size() && archive[first] == ref.out[first]) first++;
  EXPECT_EQ(first, archive.size()) << "first differing byte";

  FILE* f = std::tmpfile();
  for (U8 b : archive) putc(b, f);
  std::rewind(f);
  ArithmeticCoder dec(CoderMode::decompress, f);
  int wrong = 0;
  for (int i = 0; i < kBits; i++) wrong += dec.code_bit(0) != scripted_bit(i);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(dec.bytes_past_end(), 3);
  std::fclose(f);
}

// The first bit is coded with probability 2048: the range splits at
// 0x7FFFFFFF, so a lone 1 ends the stream with 0x00 and a lone 0 with 0x80.
TEST(BitPredictor, FirstBitSplitsTheRangeInHalf) {
  start_run(1);
  for (int bit : {0, 1}) {
    Bytes out = in_child([bit] {
      FILE* f = std::tmpfile();
      ArithmeticCoder coder(CoderMode::compress, f);
      coder.code_bit(bit);
      coder.flush();
      Bytes b = file_contents(f);
      std::fclose(f);
      return b;
    });
    EXPECT_EQ(out, Bytes{U8(bit ? 0x00 : 0x80)}) << bit;
  }
}

// The model step first runs after the first bit (bit_pos 1); after the eighth
// bit of a byte the byte is complete before it runs.
TEST(BitPredictor, StateSeenByTheModelStep) {
  start_run(1);
  seen.clear();
  FILE* f = std::tmpfile();
  ArithmeticCoder coder(CoderMode::compress, f);
  coder.compress_byte(0xA7);
  coder.compress_byte(0x3C);
  ASSERT_EQ(seen.size(), 16u);
  EXPECT_EQ(seen[0].bit_pos, 1);
  EXPECT_EQ(seen[0].partial_byte, 3);  // 1 then the bit 1
  EXPECT_EQ(seen[6].partial_byte, 0x1A7 >> 1);
  EXPECT_EQ(seen[7].bit_pos, 0);
  EXPECT_EQ(seen[7].partial_byte, 1);
  EXPECT_EQ(seen[7].byte_pos, 1);
  EXPECT_EQ(seen[7].back1, 0xA7);
  EXPECT_EQ(seen[15].byte_pos, 2);
  EXPECT_EQ(seen[15].back1, 0x3C);
  EXPECT_EQ(last_four_bytes, 0xA73Cu);
  std::fclose(f);
}

// In compress mode decompress_byte reads the alternate input at every level.
TEST(ArithmeticCoder, AlternateInputAtAModellingLevel) {
  start_run(5);
  FILE* alt = std::tmpfile();
  putc(0xC8, alt);
  std::rewind(alt);
  FILE* f = std::tmpfile();
  ArithmeticCoder coder(CoderMode::compress, f);
  coder.set_alt_file(alt);
  EXPECT_EQ(coder.decompress_byte(), 0xC8);
  EXPECT_EQ(coder.decompress_byte(), -1);
  EXPECT_TRUE(seen.empty());  // nothing was coded
  std::fclose(alt);
  std::fclose(f);
}

}  // namespace

// A stream in which no bit is coded is the flush byte 0x00 alone: the end
// check sees every other form of it.
TEST(ArithmeticCoder, StreamEndOfAnEmptyStream) {
  using End = ArithmeticCoder::StreamEnd;
  struct Case {
    Bytes archive;
    End end;
  };
  const Case cases[] = {
      {{0x00}, End::exact},
      {{}, End::bytes_missing},
      {{0x01}, End::end_differs},  // not the byte the flush writes
      {{0x00, 0x00}, End::bytes_after},
      {{0x00, 0xFF, 0xFF, 0xFF}, End::bytes_after},  // the bytes read beyond the end, but there
      {{0x01, 0x00, 0x00, 0x00, 0x00}, End::bytes_after},
  };
  compression_level = 1;
  for (const Case& c : cases) {
    FILE* f = std::tmpfile();
    for (U8 b : c.archive) putc(b, f);
    std::rewind(f);
    ArithmeticCoder dec(CoderMode::decompress, f);
    EXPECT_EQ(dec.stream_end(), c.end) << c.archive.size();
    std::fclose(f);
  }
}

// Where the decoder of a level-1 stream finds its end after decoding every
// byte: bytes 0xFF added at the end decode exactly as the bytes read beyond
// it do, so only the count tells them; a stream cut in the middle runs past
// the end.
TEST(ArithmeticCoder, StreamEndIsWhereTheFlushLeftIt) {
  using End = ArithmeticCoder::StreamEnd;
  start_run(1);
  // Bytes the models cannot predict, so each one needs about a byte of stream.
  Bytes text;
  U32 x = 12345;
  for (int i = 0; i < 400; i++) text.push_back(U8((x = x * 1103515245 + 12345) >> 24));
  const Bytes coded = in_child([&] { return compress_stream(text); });
  ASSERT_GT(coded.size(), 10u);
  auto end_of = [&](const Bytes& archive) {
    Bytes r = in_child([&] {
      FILE* f = std::tmpfile();
      for (U8 b : archive) putc(b, f);
      std::rewind(f);
      ArithmeticCoder dec(CoderMode::decompress, f);
      for (size_t i = 0; i < text.size() && !dec.past_stream_end(); i++) dec.decompress_byte();
      Bytes out = {U8(dec.past_stream_end() ? 9 : int(dec.stream_end()))};
      std::fclose(f);
      return out;
    });
    return r.empty() ? -1 : int(r[0]);
  };
  Bytes plus_one = coded, plus_four = coded;
  plus_one.push_back(0xFF);
  for (int i = 0; i < 4; i++) plus_four.push_back(0xFF);
  EXPECT_EQ(end_of(coded), int(End::exact));
  EXPECT_EQ(end_of(plus_one), int(End::bytes_after));
  EXPECT_EQ(end_of(plus_four), int(End::bytes_after));
  EXPECT_EQ(end_of(Bytes(coded.begin(), coded.begin() + coded.size() / 2)), 9);  // read past the end
  EXPECT_EQ(end_of(Bytes{}), 9);
}
