// Text structure model: 14 contexts of letter classes, character classes and
// the markup/punctuation/nesting accumulators, 84 inputs per bit.
#include "models/text_structure_model.h"

#include "core/ring_buffer.h"
#include "models/context_model.h"
#include "models/models.h"

namespace {

// The classes are fixed byte ranges (the "C" locale's), never the locale of
// the machine, so every build codes the same archive.
struct ClassTables {
  U8 letter[256];
  // Both tables hold values 0 to 7, because update() packs each class into three bits.
  U8 byte[256];
  ClassTables() {
    for (int c = 0; c < 256; c++) {
      // Only A-Z are folded here. Bytes from 128 up fall to the last branch, so bit 5 alone picks
      // 7 or 0: 0xE9 gives 7, 0xC9 gives 0.
      int l = c >= 'A' && c <= 'Z' ? c + 32 : c;
      int e;
      if (l == 'a' || l == 'e' || l == 'i' || l == 'o' || l == 'u')
        e = 1;
      else if (l >= 'b' && l <= 'z')
        e = 2;
      else if (l == 32 || l == 46 || l == 44 || l == 10)
        e = 3;
      else if (l >= '0' && l <= '9')
        e = 4;
      else if (l == 39)
        e = 6;
      else
        e = (l & 0x20) ? 7 : 0;
      letter[c] = U8(e);

      bool alpha = (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
      bool punct = (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
      bool space = (c >= 9 && c <= 13) || c == 32;
      // The order of the tests matters: white space is taken before c < 16, and c < 64 is left
      // with 16..31 and the digits.
      int a = c == 0 ? 0 : alpha ? 1 : punct ? 2 : space ? 3 : c == 255 ? 4 : c < 16 ? 5 : c < 64 ? 6 : 7;
      byte[c] = U8(a);
    }
  }
};
const ClassTables kClasses;

// Accumulator effects per byte: which of M, P, N it changes and how. The 28
// bytes listed here also restart the plain-run counter R.
enum class Op : U8 { none, set, add, div };
struct Effect {
  Op m_op = Op::none, p_op = Op::none, n_op = Op::none;
  int m = 0, p = 0, n = 0;
};
struct AccumulatorTable {
  Effect e[256];
  bool listed[256] = {};
  void add(int c, Op mo, int m, Op po, int p, Op no, int n) {
    // The arguments come as op and value pairs, while Effect stores the three ops first and then
    // the values.
    e[c] = Effect{mo, po, no, m, p, n};
    listed[c] = true;
  }
  AccumulatorTable() {
    const Op _ = Op::none, S = Op::set, A = Op::add, V = Op::div;
    add(10, S, 0, S, 0, _, 0);     // line feed
    add(32, S, 0, _, 0, _, 0);     // space
    add(33, _, 0, S, 0, _, 0);     // !
    add(34, _, 0, A, 64, _, 0);    // "
    add(35, _, 0, A, 8, _, 0);     // #
    add(36, _, 0, A, 69, _, 0);    // $
    add(37, _, 0, A, 118, _, 0);   // %
    add(38, A, 18, _, 0, _, 0);    // &
    add(39, _, 0, A, 66, _, 0);    // '
    // Opening and closing amounts cancel, so N returns to its earlier value after a balanced
    // group: "([" gives 513 + 17 = 530, and "])" brings it back to 0.
    add(40, _, 0, _, 0, A, 513);   // (
    add(41, _, 0, _, 0, A, -513);  // )
    add(42, _, 0, A, 53, _, 0);    // *
    add(45, _, 0, A, 3, _, 0);     // -
    add(46, _, 0, S, 0, _, 0);     // .
    add(47, _, 0, A, 17, _, 0);    // /
    add(58, _, 0, S, 20, _, 0);    // :
    // Dividing leaves a trace of the closed item: from M = 0, & then ; gives 18 / 3 = 6.
    add(59, V, 3, _, 0, _, 0);     // ;
    add(60, A, 34, _, 0, A, 23);   // <
    add(61, _, 0, A, 87, _, 0);    // =
    add(62, V, 5, _, 0, A, -23);   // >
    add(63, _, 0, S, 0, _, 0);     // ?
    add(64, _, 0, A, 114, _, 0);   // @
    add(91, _, 0, _, 0, A, 17);    // [
    add(92, _, 0, A, 41, _, 0);    // backslash
    add(93, _, 0, _, 0, A, -17);   // ]
    add(123, _, 0, _, 0, A, 22);   // {
    add(124, _, 0, A, 223, _, 0);  // |
    add(125, _, 0, _, 0, A, -22);  // }
  }
};
const AccumulatorTable kAccumulators;

// Wrapping sum; C's truncating division is what / does on int32_t.
inline int32_t apply(Op op, int32_t x, int v) {
  switch (op) {
    case Op::set:
      return v;
    case Op::add:
      return int32_t(U32(x) + U32(v));
    case Op::div:
      return x / v;
    default:
      return x;
  }
}

inline U32 u(int32_t x) { return U32(x); }

}  // namespace

int letter_class(int c) { return kClasses.letter[c & 255]; }
int byte_class(int c) { return kClasses.byte[c & 255]; }

void TextStructureContexts::update() {
  const int b1 = int(last_four_bytes & 0xFF);
  const int e = kClasses.letter[b1];
  L = int32_t(u(L) << 3 | U32(e));
  // D records a class only when it changes, so "tree" adds 2, 1 to D but 2, 2, 1, 1 to L.
  if (e != last_letter_class) {
    D = int32_t(u(D) << 3 | U32(e));
    last_letter_class = e;
  }

  const Effect& fx = kAccumulators.e[b1];
  M = apply(fx.m_op, M, fx.m);
  P = apply(fx.p_op, P, fx.p);
  N = apply(fx.n_op, N, fx.n);
  R = kAccumulators.listed[b1] ? 0 : int32_t(u(R) + 1);
  // The 301st unlisted byte in a row clears the state before the contexts are computed, so an
  // unclosed bracket is forgotten. Its late closing byte then takes N below zero.
  if (R > 300) M = P = N = R = 0;

  K = int32_t(u(K) << 3 | U32(kClasses.byte[b1]));

  const U32 c1 = U32(b1), c2 = U32(history.back(2)), c3 = U32(history.back(3));
  // Sums and products keep their low 16 bits, so L contributes its last five classes and one bit
  // of the sixth.
  context[0] = (3 * u(L) + 77 * u(P) + 373 * u(N) + u(M)) & 0xFFFF;
  context[1] = (31 * u(L) + 27 * u(P) + 281 * u(M)) & 0xFFFF;
  context[2] = (13 * u(L) + 271 * u(N) + u(M) + u(R)) & 0xFFFF;
  context[3] = (17 * u(P) + 7 * u(N)) & 0xFFFF;
  context[4] = (13 * u(L) + u(N)) & 0xFFFF;
  // The division is done on the signed L, before the cast. It lets older classes reach the low 16
  // bits, and an unsigned division would give other values once bit 31 is set.
  context[5] = (u(L / 3) + u(P)) & 0xFFFF;
  context[6] = (7 * u(D) + u(M)) & 0xFFFF;
  context[7] = u(L) & 0xFFFF;
  context[8] = 3 * u(P) & 0xFFFF;
  context[9] = u(N) & 0xFFFF;
  context[10] = u(K);
  context[11] = u(K) << 8 | c1;
  // The shift keeps the last five classes of K, above the two older bytes.
  context[12] = u(K) << 17 | c2 << 8 | c3;
  // The masked nibbles start at bit 13 after the shift, clear of the three newest classes in bits
  // 0..8. The oldest byte is shifted out entirely.
  context[13] = (last_four_bytes & 0xF0F0F0F0u) << 9 | (u(K) & 0x1FF);
}

void text_structure_model(NeuralMixer& m) {
  static HashedHistoryMap text_structure_map(model_mem(), TextStructureContexts::kCount);
  // Static, because the accumulators and class histories must carry over from one call to the
  // next.
  static TextStructureContexts state;
  mix_contexts(m, text_structure_map, state);
}
