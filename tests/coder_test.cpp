// The arithmetic coder and the refinement stages, without the models' help.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "core/step/arithmetic_coder.h"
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
