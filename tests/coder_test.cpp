// The arithmetic coder and the refinement stages, without the models' help.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "step/arithmetic_coder.h"
#include "core/tables.h"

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
