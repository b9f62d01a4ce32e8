// The three image models against reference models written out from their
// definitions: every neighbour offset, context formula, hash salt and
// argument order, direct-map row, input position and weight-set row is
// compared at every bit over crafted images, across blocks of different
// widths that share the models' state.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/adaptive.h"
#include "core/history_map.h"
#include "core/mixer.h"
#include "core/tables.h"
#include "model_feed.h"
#include "models/image_model.h"
#include "models/models.h"
#include "step/model_step.h"

namespace {

using Model = void (*)(NeuralMixer&, int);

// The byte d places back, d taken as a 32-bit unsigned distance.
int b(U32 d) { return history.back(int(d)); }

// Bytes that pass the coder without an image model running (headers,
// other blocks).
void skip_bytes(const std::vector<U8>& bytes) {
  for (U8 c : bytes)
    for (int j = 7; j >= 0; j--) advance_bit((c >> j) & 1);
}

// What one model call left in the mixer: its inputs (bias excluded) and the
// rows it selected.
struct Call {
  std::vector<int> inputs;
  std::vector<int> rows;
};

// One call in the shape of model_step: train, bias, the model, then mix.
Call call_model(NeuralMixer& m, Model model, int w) {
  m.train();
  m.add_input(256);
  model(m, w);
  Call c;
  for (int i = 1; i < m.inputs_added(); i++) c.inputs.push_back(m.input(i));
  for (int i = 0; i < m.rows_selected(); i++) c.rows.push_back(m.selected_row(i));
  m.mix();
  return c;
}

// Pixels with flat stretches, ramps, noise and the extremes 0 and 255 next
// to each other, so that gradients go negative and spreads are both 0 and
// large.
std::vector<U8> crafted_image(int w, int rows, uint32_t seed) {
  std::vector<U8> noise = random_bytes(w * rows, seed);
  std::vector<U8> v(w * rows);
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < w; x++) {
      U8& p = v[y * w + x];
      switch ((y / 3 + x / 5) % 4) {
        case 0: p = 77; break;
        case 1: p = U8(x * 9 + y * 5 + (noise[y * w + x] & 7)); break;
        case 2: p = noise[y * w + x]; break;
        default: p = ((x + y) & 1) ? 255 : 0; break;
      }
    }
  return v;
}

// ---- 1-bit images ----

struct BilevelReference {
  U32 r[4] = {};
  U32 ctx[9] = {};
  std::vector<U8> states = std::vector<U8>(0x10200, 0);
  AdaptiveProbTable tables[9];

  static U32 pixel(int v) { return U32(v >> (7 - bit_pos)) & 1; }

  std::vector<int> call(U32 w) {
    for (int i = 0; i < 9; i++) states[ctx[i]] = kBitHistoryNext[states[ctx[i]]][last_bit];
    r[0] = 2 * r[0] + U32(last_bit);
    r[1] = 2 * r[1] + pixel(b(w - 1));
    r[2] = 2 * r[2] + pixel(b(2 * w - 1));
    r[3] = 2 * r[3] + pixel(b(3 * w - 1));
    const U32 r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
    ctx[0] = (r0 & 7) | ((r1 >> 4) & 0x38) | ((r2 >> 3) & 0xC0);
    ctx[1] = 0x100 + ((r0 & 1) | ((r1 >> 4) & 0x3E) | ((r2 >> 2) & 0x40) | ((r3 >> 1) & 0x80));
    ctx[2] = 0x200 + ((r0 & 0x3F) ^ (r1 & 0x3FFE) ^ ((r2 << 2) & 0x7F00) ^ ((r3 << 5) & 0xF800));
    ctx[3] = 0x400 + ((r0 & 0x3E) ^ (r1 & 0xC0C) ^ (r2 & 0xC800));
    ctx[4] = 0x800 + (((r1 & 0x30) ^ (r3 & 0xC0C)) | (r0 & 3));
    ctx[5] = 0x1000 + ((r1 & 0xC0C) | (r2 & 0xAE3) | (r3 & 0x51C));
    ctx[6] = 0x2000 + ((r0 & 1) | ((r1 >> 4) & 0x1D) | ((r2 >> 1) & 0x60) | (r3 & 0xC0));
    ctx[7] = 0x4000 + (((r0 >> 4) & 0x2AC) | (r1 & 0xA4) | (r2 & 0x349) | (r3 == 0 ? 1u : 0u));
    std::vector<int> in(9);
    for (int i = 0; i < 9; i++) in[i] = prob_to_logit(tables[i].predict(states[ctx[i]], 1023));
    return in;
  }
};

// Sparse black pixels (long white stretches keep r3 at 0 at times) mixed
// with dense rows.
std::vector<U8> bilevel_image(int w, int rows, uint32_t seed) {
  std::vector<U8> v = random_bytes(w * rows, seed);
  for (int i = 0; i < int(v.size()); i++)
    if ((i / w) % 5 != 4) v[i] = (v[i] & 0x0F) == 3 ? U8(1 << (v[i] >> 5)) : 0;
  return v;
}

void code_bilevel_block(NeuralMixer& m, BilevelReference& ref, int w, const std::vector<U8>& pixels) {
  for (size_t n = 0; n < pixels.size(); n++)
    for (int j = 7; j >= 0; j--) {
      const Call c = call_model(m, bilevel_image_model, w);
      const std::vector<int> want = ref.call(U32(w));
      ASSERT_EQ(c.inputs, want) << "w " << w << " byte " << n << " bit " << 7 - j;
      ASSERT_TRUE(c.rows.empty());
      for (int k = 0; k < 4; k++) ASSERT_EQ(bilevel_image_rows()[k], ref.r[k]) << "r" << k;
      for (int i = 0; i < 9; i++) {
        ASSERT_EQ(bilevel_image_contexts()[i], ref.ctx[i]) << "context " << i;
        ASSERT_EQ(bilevel_image_state(int(ref.ctx[i])), ref.states[ref.ctx[i]]) << "state of context " << i;
      }
      advance_bit((pixels[n] >> j) & 1);
    }
}

// Three blocks of widths 3, 7 and 1 with other bytes between them: the model
// keeps registers, states and tables from one block to the next.
TEST(ReviewImagesReference, BilevelMatchesTheDefinitionAtEveryBit) {
  start_coding_state(1);
  NeuralMixer m(kMainMixerShape.inputs, 1, 1, 0);
  BilevelReference ref;
  skip_bytes(random_bytes(40, 5));
  code_bilevel_block(m, ref, 3, bilevel_image(3, 60, 11));
  skip_bytes({3, 0, 0, 0, 70, 0, 0, 0, 7});
  code_bilevel_block(m, ref, 7, bilevel_image(7, 30, 12));
  skip_bytes({3, 0, 0, 0, 40, 0, 0, 0, 1});
  code_bilevel_block(m, ref, 1, bilevel_image(1, 40, 13));
}

// ---- 8- and 24-bit images ----

// The shape both models share: direct maps fed by the contexts of a byte
// start and mixed at every bit, hashed contexts, a bit counter, and four
// weight sets, W read `west` bytes back.
struct ImageReference {
  Model model;
  const HashedHistoryMap& (*model_map)();
  void (*byte_start)(ImageReference&, U32 w);  // sets hashes and map rows
  int counter_range;
  U32 west;
  std::vector<std::unique_ptr<DirectProbMap>> maps;
  std::vector<U32> hashes;
  NeuralMixer inputs{16, 1, 1, 0};
  int counter = 0;

  // The direct maps' sizes in bytes, in mixing order.
  ImageReference(Model mo, const HashedHistoryMap& (*view)(), void (*start)(ImageReference&, U32), int range,
                 U32 d, std::vector<int> map_bytes, int hashed)
      : model(mo), model_map(view), byte_start(start), counter_range(range), west(d), hashes(hashed) {
    for (int bytes : map_bytes) maps.push_back(std::make_unique<DirectProbMap>(bytes));
  }

  // The direct inputs and the weight-set rows of one call.
  Call call(U32 w) {
    if (bit_pos == 0) byte_start(*this, w);
    inputs.train();
    for (auto& map : maps) map->mix(inputs, 7);
    Call c;
    for (size_t i = 0; i < maps.size(); i++) c.inputs.push_back(inputs.input(int(i)));
    counter = counter + 1 >= counter_range ? 0 : counter + 1;
    const int nw = (b(w) + b(west)) >> 4;
    c.rows = {2, 8 + counter, 8 + counter_range + nw, 8 + counter_range + 32 + partial_byte};
    return c;
  }

  // The context hashes that a map derives from the expected hash5 values,
  // through a fresh map of its own, against those of the model's map.
  void expect_hashes() const {
    HashedHistoryMap fresh(64 * 16, int(hashes.size()));
    for (size_t i = 0; i < hashes.size(); i++) {
      fresh.set_context(hashes[i]);
      ASSERT_EQ(model_map().context_hash(int(i)), fresh.context_hash(int(i))) << "context " << i + 1;
    }
  }

  // Codes a block with the model and the reference side by side.
  void code_block(NeuralMixer& m, int w, const std::vector<U8>& bytes) {
    const size_t count = maps.size() + 6 * hashes.size();
    for (size_t n = 0; n < bytes.size(); n++)
      for (int j = 7; j >= 0; j--) {
        const Call c = call_model(m, model, w);
        const Call want = call(U32(w));
        const std::string where = "w " + std::to_string(w) + " byte " + std::to_string(n) + " bit " +
                                  std::to_string(7 - j) + " at stream byte " + std::to_string(byte_pos);
        ASSERT_EQ(c.inputs.size(), count) << where;
        ASSERT_EQ(std::vector<int>(c.inputs.begin(), c.inputs.begin() + int(maps.size())), want.inputs) << where;
        ASSERT_EQ(c.rows, want.rows) << where;
        if (j == 7) {
          SCOPED_TRACE(where);
          expect_hashes();
        }
        advance_bit((bytes[n] >> j) & 1);
      }
  }
};

// Spread of the four neighbours: their sum s, and v, about 16 log2 of
// their variance.
int spread(int W, int NE, int N, int NW, int& s) {
  s = W + NE + N + NW;
  const int q = W * W + NE * NE + N * N + NW * NW;
  return log_table.lookup(U32(((q - s * s / 4) >> 2) & 0xFFFF));
}

void image8_byte_start(ImageReference& r, U32 w) {
  const int W = b(1), WW = b(2), WWW = b(3), N = b(w), NN = b(2 * w), NE = b(w - 1), NNE = b(2 * w - 1),
            NNEE = b(2 * w - 2), NW = b(w + 1), NWW = b(w + 2), NNWW = b(2 * w + 2);
  int s;
  const int v = spread(W, NE, N, NW, s);
  const U32 X = 0xFFFFFFFF;
  const U32 abc[32][3] = {
      {U32(W >> 2), U32(N >> 2), X},
      {U32(W >> 2), U32(WW >> 2), X},
      {U32(N >> 2), U32(NN >> 2), X},
      {U32(W >> 2), U32(NE >> 2), X},
      {U32(N >> 2), U32(NW >> 2), X},
      {U32(NW >> 2), U32(NWW >> 2), X},
      {U32(NW >> 2), U32(NNWW >> 2), X},
      {U32(NE >> 2), U32(NNEE >> 2), X},
      {U32((W + N) >> 1), X, X},
      {U32((W + WW) >> 1), X, X},
      {U32((N + NN) >> 1), X, X},
      {U32((W + NE) >> 1), X, X},
      {U32((N + NW) >> 1), X, X},
      {U32((NW + NWW) >> 1), X, X},
      {U32((NW + NNWW) >> 1), X, X},
      {U32((NE + NNEE) >> 1), X, X},
      {U32(N >> 2), U32(W >> 2), U32(NE >> 2)},
      {U32(NE >> 2), U32(N >> 2), U32(NW >> 2)},
      {U32(W >> 2), U32(NE >> 2), U32(NNE >> 2)},
      {U32((WWW + N) >> 1), U32(W >> 2), U32(WW >> 2)},
      {U32((W + WW) >> 1), U32((N + NN) >> 1), U32(NE >> 2)},
      {U32((W + WW) >> 2), U32((NE + N) >> 2), X},
      {U32((W + WW) >> 1), U32((N + NN) >> 1), X},
      {U32((W + WW) >> 1), U32((NE + NNEE) >> 1), X},
      {U32((W + WW) >> 1), U32((NW + NNWW) >> 1), X},
      {U32((N + NN) >> 1), U32((NE + NNWW) >> 1), X},
      {U32((NE + N) >> 1), U32((N + NW) >> 1), X},
      {U32((W + NE) >> 1), U32((N + NN) >> 1), X},
      {U32((W + NE) >> 2), U32((N + NW) >> 2), X},
      {U32((((W - NE) >> 1) + N) >> 2), X, X},
      {U32((((NE - N) >> 1) + W) >> 2), X, X},
      {U32((NE - W + N) >> 2), X, X},
  };
  for (int i = 0; i < 32; i++) r.hashes[i] = hash5(U32(i + 1), abc[i][0], abc[i][1], abc[i][2], X);
  r.maps[0]->set_context((W + N) >> 1);
  r.maps[1]->set_context((W + N - NW) >> 1);
  r.maps[2]->set_context((2 * W - WW) >> 1);
  r.maps[3]->set_context((2 * N - NN) >> 1);
  r.maps[4]->set_context((W + N - NE) >> 1);
  r.maps[5]->set_context(((2 * v) & 0x180) | (s >> 3));
}

ImageReference image8_reference() {
  return ImageReference(image8_model, image8_hashed_map, image8_byte_start, 8, 1,
                        {0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x40000, 0x20000}, 32);
}

TEST(ReviewImagesReference, Image8MatchesTheDefinitionAtEveryBit) {
  start_coding_state(1);
  NeuralMixer m(kMainMixerShape);
  ImageReference ref = image8_reference();
  skip_bytes(random_bytes(50, 21));
  ref.code_block(m, 11, crafted_image(11, 24, 22));
  skip_bytes({4, 0, 0, 0, 120, 0, 0, 0, 20});
  ref.code_block(m, 20, crafted_image(20, 10, 23));
  // A width of 1 puts NE at distance 0 and NNEE at 0xFFFFFFFF: the ring
  // entries of this byte and the next.
  skip_bytes({4, 0, 0, 0, 30, 0, 0, 0, 1});
  ref.code_block(m, 1, crafted_image(1, 30, 24));
}

void image24_byte_start(ImageReference& r, U32 w) {
  const int W = b(3), WW = b(6), N = b(w), NN = b(2 * w), NE = b(w - 3), NNE = b(2 * w - 3), NNEE = b(2 * w - 6),
            NW = b(w + 3), NNWW = b(2 * w + 6);
  const int P1 = b(1), P2 = b(2), W1 = b(4), N1 = b(w + 1), NE1 = b(w - 2);
  const U32 t = U32(byte_pos % 3);
  int s;
  const int v = spread(W, NE, N, NW, s);
  const U32 X = 0xFFFFFFFF;
  const U32 abcd[13][4] = {
      {U32(W), t, X, X},
      {U32(W), U32(P1), t, X},
      {U32(W), U32(P1 >> 2), U32(P2 >> 6), t},
      {U32(N), t, X, X},
      {U32(N), U32(P1), t, X},
      {U32(N), U32(P1 >> 2), U32(P2 >> 6), t},
      {U32((W + N) >> 3), U32(P1 >> 5), U32(P2 >> 5), t},
      {U32(P1), U32(P2), t, X},
      {U32(W), U32(P1 - W1), t, X},
      {U32(W + P1 - W1), t, X, X},
      {U32(N), U32(P1 - N1), t, X},
      {U32(N + P1 - N1), t, X, X},
      {U32(s >> 2), U32(v >> 5), t, X},
  };
  for (int i = 0; i < 13; i++) r.hashes[i] = hash5(U32(i + 1), abcd[i][0], abcd[i][1], abcd[i][2], abcd[i][3]);
  r.maps[0]->set_context(W + N - NW);
  r.maps[1]->set_context(W + NE - N);
  r.maps[2]->set_context(2 * W - WW);
  r.maps[3]->set_context(2 * N - NN);
  r.maps[4]->set_context(2 * NW - NNWW);
  r.maps[5]->set_context(2 * NE - NNEE);
  r.maps[6]->set_context(NE + P1 - NE1);
  r.maps[7]->set_context(N + NE - NNE);
  r.maps[8]->set_context(((2 * v) & 0x180) | (s >> 3));
}

ImageReference image24_reference() {
  return ImageReference(image24_model, image24_hashed_map, image24_byte_start, 24, 3,
                        {0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x40000, 0x20000},
                        13);
}

// The second block is 1000 bytes (counter 8 after it), so the third starts
// its pixels at counter 9; a block of 7 bytes between shifts the colour
// index against the pixel.
TEST(ReviewImagesReference, Image24MatchesTheDefinitionAtEveryBit) {
  start_coding_state(1);
  NeuralMixer m(kMainMixerShape);
  ImageReference ref = image24_reference();
  skip_bytes(random_bytes(31, 31));
  ref.code_block(m, 36, crafted_image(36, 12, 32));
  skip_bytes({5, 0, 0, 0x03, 0xE8, 0, 0, 0, 40});
  ref.code_block(m, 40, crafted_image(40, 25, 33));
  EXPECT_EQ(image24_bit_counter_value(), int((432 + 1000) * 8 % 24));
  skip_bytes(random_bytes(7, 34));
  ref.code_block(m, 2, crafted_image(2, 40, 35));
}

// The colour index is C's % on the 32-bit position: past 2^31 coded bytes the
// position is negative and so is the index (INT_MIN % 3 = -2, where an
// unsigned count would give 2).
TEST(ReviewImagesReference, Image24ColourIndexAcrossTheSignedWrap) {
  start_coding_state(1);
  byte_pos = INT_MAX - 200;
  NeuralMixer m(kMainMixerShape);
  ImageReference ref = image24_reference();
  skip_bytes(random_bytes(40, 41));
  ref.code_block(m, 30, crafted_image(30, 12, 42));
  ASSERT_LT(byte_pos, 0);
}

}  // namespace
