// Word context model: 38 contexts of words, numbers, letter and space counts,
// punctuation distance, line column and the byte above; 228 inputs per bit.
#include "models/word_context_model.h"

#include "core/ring_buffer.h"
#include "models/context_model.h"
#include "models/models.h"

void WordContexts::update() {
  const U32 b1 = U32(history.back(1));
  const U32 c = b1 >= 'A' && b1 <= 'Z' ? b1 + 32 : b1;
  U32& W0 = W[0];

  // "Negative" is bit 31: that bit leaves the 32-byte window now.
  if (SB >> 31) SC--;
  if (LB >> 31) LC--;
  SB <<= 1;
  LB <<= 1;

  // Bytes from 128 up count as letters.
  if ((c >= 'a' && c <= 'z') || c >= 128) {
    LB += 1;
    LC++;
    W0 = W0 * 8416u + c;
    T = T * 15952u + c;
    if (WL < 45) WL++;
  } else if (W0 != 0) {
    // A word has just ended: each older hash from the next newer one.
    W[5] = W[4] * 23u;
    W[4] = W[3] * 19u;
    W[3] = W[2] * 17u;
    W[2] = W[1] * 13u;
    W[1] = W0 * 11u;
    LWL = WL;
    WL = 0;
    W0 = 0;
  }

  if (c >= '0' && c <= '9') {
    D0 = D0 * 8416u + c;
  } else if (D0 != 0) {
    D1 = D0 * 11u;
    D0 = 0;
  }

  if (c == 46 || c == 33 || c == 63 || c == 44 || c == 59 || c == 58)
    PD = 0;
  else if (PD < 63)
    PD++;

  if (c == 32 || c == 10) {
    SB += 1;
    SC++;
    if (c == 10) {
      line_starts[1] = line_starts[0];
      line_starts[0] = int(U32(byte_pos) - 1u);
    }
  }

  const int dist = int(U32(byte_pos) - U32(line_starts[0]));
  col = dist < 255 ? dist : 255;
  // Right after the first line feed this index is -1: read through the
  // masked ring like any other.
  above = history.at(int(U32(line_starts[1]) + U32(col)));
  if (col <= 2) LF1 = col == 2 ? int(c < 96 ? c : 96) : 0;

  const U32 b2 = U32(history.back(2)), b3 = U32(history.back(3)), b4 = U32(history.back(4));
  const U32 b5 = U32(history.back(5)), b6 = U32(history.back(6));
  const U32 ucol = U32(col), pd = U32(PD), lf1 = U32(LF1);
  const U32 uu = U32(LC) * 64u + U32(SC);
  const U32 v = W0 * 271u + b1;  // b1 as coded, not lower-cased
  U32* x = context;
  *x++ = ucol << 8 | pd;
  *x++ = SB << 8 | pd;
  *x++ = c | lf1 << 11;
  *x++ = ucol << 8 | lf1;
  *x++ = (LB & 0xFF) | SB << 8;
  *x++ = W[2] * 31u + D0;
  *x++ = W[1] * 31u + D0;
  *x++ = D0 * 31u + c;
  *x++ = D1 * 31u + D0;
  *x++ = D1 * 31u + W0;
  *x++ = lf1 << 7;
  *x++ = c | U32(WL) << 16;
  *x++ = ucol | U32(LWL) << 8;
  *x++ = c * 64u + U32(SC / 2);
  *x++ = uu + c * 8192u;
  *x++ = uu;
  *x++ = uu + pd * 8u;
  *x++ = (last_four_bytes & 0xFFFF) << 9 | lf1;
  *x++ = v;
  *x++ = W0;
  *x++ = v + W[1];
  *x++ = W[1] * 31u + W0;
  *x++ = v + W[1] + W[2] * 29u;
  *x++ = T & 0xFFFFFF;
  *x++ = T & 0xFFFFF;
  *x++ = v + W[2];
  *x++ = v + W[3];
  *x++ = v + W[4];
  *x++ = v + W[5];
  *x++ = b1 | b3 << 8 | b5 << 16;
  *x++ = b2 | b4 << 8 | b6 << 16;
  *x++ = v + W[1] + W[3];
  *x++ = v + W[2] + W[3];
  *x++ = ucol << 16 | b1 << 8 | U32(above);
  *x++ = b1 << 8 | U32(above);
  *x++ = ucol << 8 | b1;
  *x++ = c == 32 ? ucol : 0;
  *x++ = ucol;
}

void word_context_model(NeuralMixer& m) {
  // Built for 44 contexts; the last six are never set.
  static HashedHistoryMap word_map(model_mem() * 16, 44);
  static WordContexts state;
  mix_contexts(m, word_map, state);
}
