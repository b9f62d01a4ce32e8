#include "step/arithmetic_coder.h"

#include <cstring>

#include "core/mixer.h"  // for ZORVEL_SSE2
#include "core/ring_buffer.h"
#include "core/tables.h"
#include "step/model_step.h"

// Every context of every stage starts with the same 33 bins; the row is
// computed once and copied (six stages of 65536 rows are built at the first bit).
static void fill_initial_rows(U16* bins, int rows) {
  U16 row[33];
  for (int j = 0; j < 33; j++) row[j] = U16(logistic_to_prob((j - 16) * 128) * 16);
  for (int c = 0; c < rows; c++) std::memcpy(bins + 33 * c, row, sizeof row);
}

FixedRateRefiner::FixedRateRefiner(int n) : context_count(n), bins(33 * n) { fill_initial_rows(bins.ptr(), n); }

RefinerPair::RefinerPair(int n) : bins(66 * n) { fill_initial_rows(bins.ptr(), 2 * n); }

int FixedRateRefiner::refine(int prob, int cx, int rate) {
  int s = prob_to_logit(prob);
  int g = (last_bit << 16) + (last_bit << rate) - last_bit - last_bit;
  bins[last_bin] = U16(bins[last_bin] + ((g - bins[last_bin]) >> rate));
  bins[last_bin + 1] = U16(bins[last_bin + 1] + ((g - bins[last_bin + 1]) >> rate));
  last_bin = ((s + 2048) >> 7) + 33 * cx;
  int w = s & 127;
  return (bins[last_bin] * (128 - w) + bins[last_bin + 1] * w) >> 11;
}

namespace {

#ifdef ZORVEL_SSE2
// Bins j and j + 1 as one 32-bit value, bin j in the low half.
inline U32 load_pair(const U16* p) {
  U32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// Four bin pairs trained by the rate-7 step towards g, in 32-bit lanes
// (bins never leave 0..65535).
inline __m128i trained_pairs(__m128i p, __m128i g) {
  __m128i lo = _mm_and_si128(p, _mm_set1_epi32(0xFFFF)), hi = _mm_srli_epi32(p, 16);
  lo = _mm_add_epi32(lo, _mm_srai_epi32(_mm_sub_epi32(g, lo), 7));
  hi = _mm_add_epi32(hi, _mm_srai_epi32(_mm_sub_epi32(g, hi), 7));
  return _mm_or_si128(lo, _mm_slli_epi32(hi, 16));
}

// (bin j (128 - w) + bin j+1 w) >> 11 of four pairs, w = s & 127: one
// multiply-add of 16-bit lanes on the bins offset by -32768, the offset's
// share (32768 * 128) added back.
inline __m128i interpolated(__m128i p, int s) {
  const int w = s & 127;
  const __m128i m = _mm_madd_epi16(_mm_xor_si128(p, _mm_set1_epi32(int(0x80008000u))),
                                   _mm_set1_epi32((128 - w) | w << 16));
  return _mm_srai_epi32(_mm_add_epi32(m, _mm_set1_epi32(128 << 15)), 11);
}
#endif

// The seven stages, built at the first coded bit in this order (the order of
// the members), sized for the whole run; one static, so the per-bit path
// tests one guard. Stages 2 and 5 share context c2, 3 and 6 share c3, 4 and
// 7 share c4.
struct Stages {
  FixedRateRefiner final_refiner1{256};
  RefinerPair final_refiner2_5{0x10000};
  RefinerPair final_refiner3_6{0x10000};
  RefinerPair final_refiner4_7{0x10000};

  // The seven refine calls of one bit (the logits s0 of p0 and g of
  // last_bit worked out); returns the new probability.
  int refine(int p0, int s0, int c1, int c2, int c3, int c4, int g);

#ifdef ZORVEL_SSE2
  // Each stage's pair of bins of its last call, in the order of the calls
  // (lane 7 a spare pair), and their values as read then: nothing else
  // writes them before the next bit trains them. The stages' own last bins
  // are left alone.
  U16* chosen[8];
  alignas(16) U32 pairs[8];
  U16 spare[2] = {};
  Stages() {
    // The first call of each stage trains bins 0 and 1 of its part of context 0.
    U16* const first[8] = {final_refiner1.data(),      final_refiner2_5.data(),      final_refiner3_6.data(),
                           final_refiner4_7.data(),    final_refiner2_5.data() + 33, final_refiner3_6.data() + 33,
                           final_refiner4_7.data() + 33, spare};
    for (int i = 0; i < 8; i++) {
      chosen[i] = first[i];
      pairs[i] = load_pair(first[i]);
    }
  }
#endif
};

// The order of the calls is part of the format: each stage trains the bins
// its previous call chose, then refines. Every stage trains with the same
// target and the first four refine the same probability, so its logit is
// looked up once (as is p1's).
#ifdef ZORVEL_SSE2
// The seven stages side by side: the pairs chosen last bit are trained
// first, all at once (no stage's bins overlap another's, so the order of
// training and reading between stages does not matter), then stages 1 to 4
// and 5 to 7 each read and interpolate their pairs together.
int Stages::refine(int p0, int s0, int c1, int c2, int c3, int c4, int g) {
  const __m128i gv = _mm_set1_epi32(g);
  alignas(16) U32 t[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(t), trained_pairs(_mm_load_si128(reinterpret_cast<__m128i*>(pairs)), gv));
  _mm_store_si128(reinterpret_cast<__m128i*>(t + 4),
                  trained_pairs(_mm_load_si128(reinterpret_cast<__m128i*>(pairs + 4)), gv));
  U16* const at[7] = {chosen[0], chosen[1], chosen[2], chosen[3], chosen[4], chosen[5], chosen[6]};
#pragma GCC unroll 7
  for (int i = 0; i < 7; i++) std::memcpy(at[i], &t[i], 4);

  U16* const row2 = final_refiner2_5.data() + 66 * c2;
  U16* const row3 = final_refiner3_6.data() + 66 * c3;
  U16* const row4 = final_refiner4_7.data() + 66 * c4;
  const int j0 = (s0 + 2048) >> 7;
  U16* const a[4] = {final_refiner1.data() + 33 * c1 + j0, row2 + j0, row3 + j0, row4 + j0};
  const __m128i pa = _mm_setr_epi32(int(load_pair(a[0])), int(load_pair(a[1])), int(load_pair(a[2])),
                                    int(load_pair(a[3])));
  _mm_store_si128(reinterpret_cast<__m128i*>(pairs), pa);
  alignas(16) int ra[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ra), interpolated(pa, s0));
  const int p1 = ra[0];
  const int q = (p0 + ra[1] + ra[2] + ra[3] + 2) >> 2;

  const int s1 = prob_to_logit(p1);
  const int j1 = ((s1 + 2048) >> 7) + 33;
  U16* const b[3] = {row2 + j1, row3 + j1, row4 + j1};
  const __m128i pb = _mm_setr_epi32(int(load_pair(b[0])), int(load_pair(b[1])), int(load_pair(b[2])), 0);
  _mm_store_si128(reinterpret_cast<__m128i*>(pairs + 4), pb);
  alignas(16) int rb[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(rb), interpolated(pb, s1));
  const int r = (p1 + rb[0] + rb[1] + rb[2] + 2) >> 2;
  for (int i = 0; i < 4; i++) chosen[i] = a[i];
  for (int i = 0; i < 3; i++) chosen[4 + i] = b[i];
  return (r + q + 1) >> 1;
}
#else
int Stages::refine(int p0, int s0, int c1, int c2, int c3, int c4, int g) {
  const int p1 = final_refiner1.refine7(s0, c1, g);
  const int p2 = final_refiner2_5.refine_first7(s0, c2, g);
  const int p3 = final_refiner3_6.refine_first7(s0, c3, g);
  const int p4 = final_refiner4_7.refine_first7(s0, c4, g);
  const int q = (p0 + p2 + p3 + p4 + 2) >> 2;
  const int s1 = prob_to_logit(p1);
  const int p5 = final_refiner2_5.refine_second7(s1, c2, g);
  const int p6 = final_refiner3_6.refine_second7(s1, c3, g);
  const int p7 = final_refiner4_7.refine_second7(s1, c4, g);
  const int r = (p1 + p5 + p6 + p7 + 2) >> 2;
  return (r + q + 1) >> 1;
}
#endif

}  // namespace

void BitPredictor::update_bit() {
  static Stages stages;
  RefinerPair& final_refiner2_5 = stages.final_refiner2_5;
  RefinerPair& final_refiner3_6 = stages.final_refiner3_6;
  RefinerPair& final_refiner4_7 = stages.final_refiner4_7;

  partial_byte = partial_byte * 2 + last_bit;
  if (partial_byte >= 256) {
    history.at(byte_pos) = U8(partial_byte - 256);
    byte_pos = int(U32(byte_pos) + 1);  // wraps modulo 2^32
    last_four_bytes = (last_four_bytes << 8) + U32(partial_byte - 256);
    partial_byte = 1;
  }
  bit_pos = (bit_pos + 1) & 7;

  // The hashes of the last bytes change only with a new byte.
  static int hashed_byte_pos = -1;
  static U32 b1, h2, h3;
  if (byte_pos != hashed_byte_pos) {
    hashed_byte_pos = byte_pos;
    b1 = U32(history.back(1));
    const U32 b2 = U32(history.back(2)), b3 = U32(history.back(3));
    h2 = hash5(b1, b2);
    h3 = hash5(b1, b2, b3);
  }
  const int c1 = partial_byte;
  const int c2 = int(b1 * 256 + U32(partial_byte));
  const int c3 = int((U32(partial_byte) ^ h2) & 0xFFFF);
  const int c4 = int((U32(partial_byte) ^ h3) & 0xFFFF);
  // The stages' contexts depend only on the coded bits. Within a byte the
  // rows of the likelier next bit were loaded one bit ahead (below); other
  // rows are loaded here, while the models run.
  static int fetched_partial_byte = 0;
  if (partial_byte != fetched_partial_byte) {
    final_refiner2_5.prefetch(c2);
    final_refiner3_6.prefetch(c3);
    final_refiner4_7.prefetch(c4);
  }

  int p0 = model_step();

  const int g = (last_bit << 16) + (last_bit << 7) - last_bit - last_bit;
  prob = stages.refine(p0, prob_to_logit(p0), c1, c2, c3, c4, g);

  // Unless the next bit ends the byte, load the rows of the likelier next
  // bit now: the next partial byte is 2 c1 or 2 c1 + 1.
  fetched_partial_byte = 0;
  if (bit_pos != 7) {
    fetched_partial_byte = c1 * 2 + (prob >= 2048);
    const U32 next = U32(fetched_partial_byte);
    final_refiner2_5.prefetch(int(b1 * 256 + next));
    final_refiner3_6.prefetch(int((next ^ h2) & 0xFFFF));
    final_refiner4_7.prefetch(int((next ^ h3) & 0xFFFF));
  }
}

ArithmeticCoder::ArithmeticCoder(CoderMode m, FILE* f) : mode(m), archive(f) {
  if (compression_level > 0 && mode == CoderMode::decompress)
    for (int i = 0; i < 4; i++) code = (code << 8) + U32(next_archive_byte() & 255);
  fill_count_reciprocal();
}

int ArithmeticCoder::code_bit(int bit) {
  int p = predictor.probability();
  if (p < 2048) p++;
  U32 r = high - low;
  U32 xmid = low + (r >> 12) * U32(p) + (((r & 0xFFF) * U32(p)) >> 12);
  if (mode == CoderMode::decompress) bit = code <= xmid;
  last_bit = bit;
  if (bit)
    high = xmid;
  else
    low = xmid + 1;
  predictor.update_bit();
  while (((low ^ high) & 0xFF000000u) == 0) {
    if (mode == CoderMode::compress) putc(int(high >> 24), archive);
    low <<= 8;
    high = (high << 8) | 255;
    if (mode == CoderMode::decompress) code = (code << 8) | U32(next_archive_byte() & 255);
  }
  return last_bit;
}

void ArithmeticCoder::compress_byte(int x) {
  if (compression_level == 0) {
    putc(x & 255, archive);
    return;
  }
  for (int i = 7; i >= 0; i--) code_bit((x >> i) & 1);
}

int ArithmeticCoder::decompress_byte() {
  if (mode == CoderMode::compress) return alt_input ? getc(alt_input) : EOF;
  if (compression_level == 0) return getc(archive);
  int c = 0;
  for (int i = 0; i < 8; i++) c = c + c + code_bit(0);
  return c;
}

void ArithmeticCoder::flush() {
  if (mode == CoderMode::compress && compression_level > 0) putc(int(low >> 24), archive);
}

ArithmeticCoder::StreamEnd ArithmeticCoder::stream_end() {
  if (compression_level == 0) return getc(archive) == EOF ? StreamEnd::exact : StreamEnd::bytes_after;
  if (past_end > 3) return StreamEnd::bytes_missing;
  // The top byte of code is the one after the last shifted out: the flush
  // byte, followed by three from beyond the end.
  bool flush_byte = code >> 24 == low >> 24;
  if (flush_byte && past_end == 3) return StreamEnd::exact;
  // The stream ends inside the archive: the flush byte is where it belongs,
  // or the decoder never came near the end.
  if (flush_byte || past_end == 0) return StreamEnd::bytes_after;
  // The decoder reached the end but not with the flush byte: the last bytes
  // were cut off or changed.
  return StreamEnd::end_differs;
}
