// The binary arithmetic coder, the bit predictor with its seven refinement
// stages, and the interpolating refiner they are made of.
#pragma once
#include <cstdio>

#include "core/coding_state.h"
#include "core/prefetch.h"
#include "core/tracked_array.h"

enum class CoderMode { compress = 0, decompress = 1 };

// The rate-7 step of one stage whose bins for the current context start at
// b + row: trains the pair chosen last time, then interpolates between the
// two bins around logit s.
inline int refine_step7(U16* b, int& last_bin, int s, int row, int g) {
  U16* const pair = b + last_bin;
  pair[0] = U16(pair[0] + ((g - pair[0]) >> 7));
  pair[1] = U16(pair[1] + ((g - pair[1]) >> 7));
  last_bin = ((s + 2048) >> 7) + row;
  const int w = s & 127;
  return (b[last_bin] * (128 - w) + b[last_bin + 1] * w) >> 11;
}

// One interpolating stage: 33 bins per context over the logit scale.
class FixedRateRefiner {
 public:
  explicit FixedRateRefiner(int n);
  // Trains the previous bin pair with last_bit, then refines prob in context cx.
  int refine(int prob, int cx, int rate);
  // refine at rate 7 with the logit s of prob and the training target g of
  // last_bit already worked out (the seven stages share them).
  int refine7(int s, int cx, int g) { return refine_step7(bins.ptr(), last_bin, s, 33 * cx, g); }
  int bin(int i) const { return bins[i]; }
  U16* data() { return bins.ptr(); }
  int contexts() const { return context_count; }
  // Starts loading the bins of context cx; changes nothing.
  void prefetch(int cx) const {
    const char* row = reinterpret_cast<const char*>(bins.ptr() + 33 * cx);
    prefetch_line(row);
    prefetch_line(row + 64);
  }

 private:
  int last_bin = 0;
  int context_count;
  TrackedArray<U16> bins;
};

// Two stages that see the same context, laid side by side: for context c the
// 33 bins of the first stage, then the 33 of the second, so one bit loads one
// 132-byte row for both. Each stage keeps its own last bin and trains exactly
// as a FixedRateRefiner of n contexts would; the array counts what two such
// stages count.
class RefinerPair {
 public:
  explicit RefinerPair(int n);
  // refine7 of the first or the second stage.
  int refine_first7(int s, int cx, int g) { return refine_step7(bins.ptr(), last_first, s, 66 * cx, g); }
  int refine_second7(int s, int cx, int g) { return refine_step7(bins.ptr(), last_second, s, 66 * cx + 33, g); }
  int bin(int i) const { return bins[i]; }
  U16* data() { return bins.ptr(); }
  // Starts loading the row of context cx (both stages); changes nothing.
  void prefetch(int cx) const {
    const char* row = reinterpret_cast<const char*>(bins.ptr() + 66 * cx);
    prefetch_line(row);
    prefetch_line(row + 64);
    prefetch_line(row + 131);
  }
  // The same for contexts cx and cx + 1, whose rows follow each other.
  void prefetch_two(int cx) const {
    const char* row = reinterpret_cast<const char*>(bins.ptr() + 66 * cx);
    for (int i = 0; i < 264; i += 64) prefetch_line(row + i);
    prefetch_line(row + 263);
  }

 private:
  // Each stage starts by training bins 0 and 1 of its own part of context 0.
  int last_first = 0;
  int last_second = 33;
  TrackedArray<U16> bins;
};

class BitPredictor {
 public:
  int probability() const { return prob; }
  // After each coded bit: advances the coding state, runs model_step and the
  // seven stages, and stores the probability of the next bit.
  void update_bit();

 private:
  int prob = 2048;
};

class ArithmeticCoder {
 public:
  ArithmeticCoder(CoderMode mode, FILE* archive);
  int code_bit(int bit);
  void compress_byte(int x);
  int decompress_byte();
  void set_alt_file(FILE* f) { alt_input = f; }
  long archive_size() const { return ftell(archive); }
  void flush();
  bool decoding() const { return mode == CoderMode::decompress; }
  // Bytes the decoder took from beyond the end of the archive (read as 255).
  // It reads 4 bytes at the start and one per shift, the encoder writes one
  // per shift and the flush byte, so a complete stream needs exactly 3.
  long bytes_past_end() const { return past_end; }
  // More than that: the archive holds fewer bytes than the stream being
  // decoded, whatever comes next.
  bool past_stream_end() const { return past_end > 3; }

  // Where the decoder stands after the last block of the last file.
  enum class StreamEnd {
    exact,          // the stream ends here and the archive with it
    bytes_missing,  // the archive ends before the stream does
    bytes_after,    // the archive goes on after the stream's end
    end_differs,    // the last byte is not the one the flush wrote
  };
  // The decoder's range follows the encoder's, so the flush byte (the top
  // byte of low) is known and the stream must end right after it.
  // At level 0 the archive must end after the last block. A stream that
  // passes is byte for byte what the encoder writes for the bits decoded, so
  // nothing more can be checked: an archive cut by its last bytes often is
  // the archive of files whose last bits differ.
  StreamEnd stream_end();

 private:
  int next_archive_byte() {
    int c = getc(archive);
    if (c == EOF) {
      ++past_end;
      return 255;
    }
    return c;
  }

  BitPredictor predictor;
  CoderMode mode;
  FILE* archive;
  U32 low = 0;
  U32 high = 0xFFFFFFFF;
  U32 code = 0;
  FILE* alt_input = nullptr;
  long past_end = 0;
};
