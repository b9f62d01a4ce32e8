// 1-bit images: one pixel per coded bit, rows of w bytes. Shift registers hold
// the pixels of the current row and the three rows above; eight contexts of
// chosen neighbours index one shared array of bit-history states, and each
// context's state is turned into a probability by a table of its own.
#include "core/adaptive.h"
#include "core/history_map.h"
#include "models/image_model.h"
#include "models/models.h"

namespace {

// r0: current row; r1..r3: one, two and three rows above. Shifted left one
// pixel per bit; bits shifted out are lost.
U32 row_bits[4];
// Index into the state array of each context. Context 8 is never assigned and
// stays 0 for the whole run, although its table and input exist.
U32 contexts[9];

// The pixel of byte v at the position about to be coded.
inline U32 pixel_of(int v) { return U32(v >> (7 - bit_pos)) & 1; }

// Built at the first "1b-image" bit of the run, states first, then the tables
// in order. The state array is sized for context 2, whose values reach 0x101FF.
struct BilevelTables {
  TrackedArray<U8> histories{0x10200};
  AdaptiveProbTable tables[9];
};
BilevelTables& bilevel_tables() {
  static BilevelTables t;
  return t;
}

}  // namespace

const U32* bilevel_image_contexts() { return contexts; }
const U32* bilevel_image_rows() { return row_bits; }
int bilevel_image_state(int i) { return bilevel_tables().histories[i]; }

void bilevel_image_model(NeuralMixer& m, int w) {
  BilevelTables& bt = bilevel_tables();
  TrackedArray<U8>& histories = bt.histories;

  // Learn: coinciding indexes are stepped once per occurrence (context 8
  // always steps entry 0).
  for (int i = 0; i < 9; i++) {
    U8& s = histories[int(contexts[i])];
    s = kBitHistoryNext[s][last_bit];
  }

  // b(k*w - 1) is the byte k rows above and one to the right of the byte
  // being coded.
  const U32 uw = U32(w);
  U32 r0 = row_bits[0] = row_bits[0] * 2 + U32(last_bit);
  U32 r1 = row_bits[1] = row_bits[1] * 2 + pixel_of(pixel_back(uw - 1));
  U32 r2 = row_bits[2] = row_bits[2] * 2 + pixel_of(pixel_back(2 * uw - 1));
  U32 r3 = row_bits[3] = row_bits[3] * 2 + pixel_of(pixel_back(3 * uw - 1));

  // The offsets are added, not ORed, so the ranges of contexts overlap and
  // they can share entries. Context 7 sees r3 only as "all 32 pixels white".
  contexts[0] = (r0 & 7) | ((r1 >> 4) & 0x38) | ((r2 >> 3) & 0xC0);
  contexts[1] = 0x100 + ((r0 & 1) | ((r1 >> 4) & 0x3E) | ((r2 >> 2) & 0x40) | ((r3 >> 1) & 0x80));
  contexts[2] = 0x200 + ((r0 & 0x3F) ^ (r1 & 0x3FFE) ^ ((r2 << 2) & 0x7F00) ^ ((r3 << 5) & 0xF800));
  contexts[3] = 0x400 + ((r0 & 0x3E) ^ (r1 & 0xC0C) ^ (r2 & 0xC800));
  contexts[4] = 0x800 + (((r1 & 0x30) ^ (r3 & 0xC0C)) | (r0 & 3));
  contexts[5] = 0x1000 + ((r1 & 0xC0C) | (r2 & 0xAE3) | (r3 & 0x51C));
  contexts[6] = 0x2000 + ((r0 & 1) | ((r1 >> 4) & 0x1D) | ((r2 >> 1) & 0x60) | (r3 & 0xC0));
  contexts[7] = 0x4000 + (((r0 >> 4) & 0x2AC) | (r1 & 0xA4) | (r2 & 0x349) | U32(r3 == 0));

  for (int i = 0; i < 9; i++) m.add_input(prob_to_logit(bt.tables[i].predict(histories[int(contexts[i])], 1023)));
}
