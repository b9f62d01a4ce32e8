// The image models driven directly: the coding state and `history` are set
// up by hand, bit by bit, and each model is called with a mixer as model_step
// would call it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/adaptive.h"
#include "core/coding_state.h"
#include "core/history_map.h"
#include "core/mixer.h"
#include "core/ring_buffer.h"
#include "core/tables.h"
#include "core/tracked_array.h"
#include "models/image_model.h"
#include "models/models.h"
#include "step/arithmetic_coder.h"
#include "step/model_step.h"
#include "tests/model_feed.h"

namespace {

using Model = void (*)(NeuralMixer&, int);

// Advances the global coding state by one coded bit, as the bit predictor
// does before it runs the model step.
void advance(int bit) { advance_bit(bit); }

// A fresh run at level 1 with a ring of `ring` bytes, before the first bit.
void start_run(int ring = 1 << 16) {
  compression_level = 1;
  fill_count_reciprocal();
  history.set_size(ring);
  partial_byte = 1;
  bit_pos = 0;
  byte_pos = 0;
  last_bit = 0;
  last_four_bytes = 0;
}

// One model call in the shape of model_step: train, bias, model, mix.
// Returns the number of inputs the model added.
int step_model(NeuralMixer& m, Model model, int w) {
  m.train();
  m.add_input(256);
  model(m, w);
  int added = m.inputs_added() - 1;
  m.mix();
  return added;
}

// Codes the bytes as model_step does inside a block: the model predicts each
// bit (its first call at a byte start), then the bit is coded. Ends at a byte
// start whose call has not been made yet.
void code_bytes(NeuralMixer& m, Model model, int w, const std::vector<U8>& bytes) {
  for (U8 c : bytes)
    for (int j = 7; j >= 0; j--) {
      step_model(m, model, w);
      advance((c >> j) & 1);
    }
}

// The bias weight of each of the first `rows` rows.
std::vector<int> bias_weights(const NeuralMixer& m, int rows) {
  std::vector<int> v(rows);
  for (int r = 0; r < rows; r++) v[r] = m.weight(r, 0);
  return v;
}

// Makes one call at the current position, then shows which rows it selected:
// the rows whose bias weight the following train moves.
std::vector<int> rows_trained_by_call(NeuralMixer& m, Model model, int w, int rows) {
  m.train();
  m.add_input(256);
  model(m, w);
  EXPECT_EQ(m.rows_selected(), 4);
  m.mix();
  std::vector<int> before = bias_weights(m, rows);
  advance(1);
  m.train();
  std::vector<int> after = bias_weights(m, rows), moved;
  for (int r = 0; r < rows; r++)
    if (after[r] != before[r]) moved.push_back(r);
  return moved;
}

// Writes bytes into the ring as if they had been coded (no model runs).
void put_bytes(const std::vector<U8>& bytes) {
  for (U8 c : bytes)
    for (int j = 7; j >= 0; j--) advance((c >> j) & 1);
}

}  // namespace

// ---- 1-bit images ----

// At the first call every index is still 0; the new contexts of an all-white
// neighbourhood are the offsets alone, with context 7's "r3 empty" bit set and
// context 8 left at 0.
TEST(BilevelImageModel, FirstContextsAreTheOffsets) {
  start_run();
  NeuralMixer m(kMainMixerShape);
  advance(0);
  EXPECT_EQ(step_model(m, bilevel_image_model, 4), 9);
  const U32 expected[9] = {0, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4001, 0};
  for (int i = 0; i < 9; i++) EXPECT_EQ(bilevel_image_contexts()[i], expected[i]) << "context " << i;
  for (int i = 0; i < 4; i++) EXPECT_EQ(bilevel_image_rows()[i], 0u);
  // Each table first trains its entry 0 with the 0 just coded (probability
  // 2^21 + floor(5461 * -2^18 / 1024), 12-bit 682), then answers for state 0
  // in contexts 1..7, whose entries have not been stepped.
  for (int i = 1; i <= 7; i++) EXPECT_EQ(m.input(1 + i), prob_to_logit(682)) << "table " << i;
  // Entry 0 was stepped nine times with that 0 before the registers moved:
  // 0 -> 1 -> 3 -> 7 -> 15 -> 31 -> 41 -> 53 -> 67 -> 83 (nine zeros).
  EXPECT_EQ(bilevel_image_state(0), 83);
  EXPECT_EQ(bilevel_image_state(0x100), 0);
  // Tables 0 and 8 then answer for that fresh state: one half.
  EXPECT_EQ(m.input(1), prob_to_logit(2048));
  EXPECT_EQ(m.input(9), prob_to_logit(2048));
}

// Bit j of r1, r2, r3 is the pixel 8 - j columns right of the current one in
// the rows one, two and three above; bit j of r0 is the pixel j + 1 before.
TEST(BilevelImageModel, RegistersHoldTheNeighbourPixels) {
  start_run();
  NeuralMixer m(kMainMixerShape);
  const int w = 3;
  std::mt19937 rng(7);
  std::vector<U8> image(w * 12);
  for (U8& c : image) c = U8(rng());
  std::vector<int> pixels;
  for (U8 c : image)
    for (int j = 7; j >= 0; j--) pixels.push_back((c >> j) & 1);

  for (size_t p = 0; p + 1 < pixels.size(); p++) {
    advance(pixels[p]);
    step_model(m, bilevel_image_model, w);
    const long next = long(p) + 1;  // the pixel about to be coded
    if (next < 3 * 8 * w + 32) continue;
    const U32* r = bilevel_image_rows();
    for (int j = 0; j < 32; j++) ASSERT_EQ((r[0] >> j) & 1, U32(pixels[next - 1 - j])) << "r0 bit " << j;
    for (int k = 1; k <= 3; k++)
      for (int j = 0; j <= 8; j++) {
        const long src = next - k * 8 * w + 8 - j;
        if (src >= next) continue;  // not coded yet
        ASSERT_EQ((r[k] >> j) & 1, U32(pixels[src])) << "r" << k << " bit " << j << " at " << next;
      }
  }
}

// Context 7 takes r3 only through "all 32 pixels are 0": one black pixel
// among them clears the bit.
TEST(BilevelImageModel, ContextSevenTestsWholeThirdRow) {
  start_run();
  NeuralMixer m(kMainMixerShape);
  const int w = 4;
  code_bytes(m, bilevel_image_model, w, std::vector<U8>(4 * w, 0));
  EXPECT_EQ(bilevel_image_rows()[3], 0u);
  EXPECT_EQ(bilevel_image_contexts()[7] & 1, 1u);

  // Four rows whose one black pixel (the last of the first row) then lies in
  // the 32 pixels that r3 holds.
  std::vector<U8> rows(4 * w, 0);
  rows[w - 1] = 0x01;
  code_bytes(m, bilevel_image_model, w, rows);
  EXPECT_NE(bilevel_image_rows()[3], 0u);
  EXPECT_EQ(bilevel_image_contexts()[7] & 1, 0u);
  EXPECT_EQ(bilevel_image_contexts()[8], 0u);
}

// With w = 1 the row above is read at distance 0: the ring entry of the byte
// being coded, which still holds the byte coded one ring length earlier.
TEST(BilevelImageModel, WidthOneReadsTheRingEntryOfThisByte) {
  start_run(256);
  put_bytes(std::vector<U8>(256, 0));
  std::vector<U8> old(256);
  for (int i = 0; i < 256; i++) old[i] = U8(i * 37 + 11);
  for (int i = 0; i < 256; i++) history.at(i) = old[i];
  NeuralMixer m(kMainMixerShape);
  // Code byte 256 + 5 with zeros; r1 takes the pixels of old[5].
  put_bytes(std::vector<U8>(5, 0));
  for (int j = 7; j >= 0; j--) {
    advance(0);
    step_model(m, bilevel_image_model, 1);
  }
  // Calls at bit_pos 1..7 of byte 5 read bits 6..0 of old[5]; the eighth,
  // at the start of byte 6, reads bit 7 of old[6].
  EXPECT_EQ(bilevel_image_rows()[1], U32((old[5] & 0x7F) << 1 | old[6] >> 7));
}

// ---- 8-bit images ----

// The four weight sets of the 8- and 24-bit paths, numbered from row 0:
// (2, 8), (counter, 8 or 24), ((N + W) >> 4, 32) and (partial_byte, 256), with
// N and W read at this bit, d bytes apart for W.
void check_weight_sets(Model model, int w, int d, int counter_range) {
  start_run();
  NeuralMixer m(kMainMixerShape);
  std::vector<U8> bytes(3 * w);
  for (int i = 0; i < int(bytes.size()); i++) bytes[i] = U8(17 + 29 * i);
  code_bytes(m, model, w, bytes);  // whole pixels: the counter is back at 0
  step_model(m, model, w);
  advance(0);
  step_model(m, model, w);
  advance(1);  // bit_pos 2, partial_byte 5: the counter becomes 3
  const int nw = (history.back(w) + history.back(d)) >> 4;
  const int base = 8 + counter_range;
  EXPECT_EQ(rows_trained_by_call(m, model, w, base + 32 + 256), (std::vector<int>{2, 8 + 3, base + nw, base + 32 + 5}));
}

TEST(Image8Model, SelectsFourWeightSets) { check_weight_sets(image8_model, 5, 1, 8); }

// The counter equals (bit_pos + 1) mod 8 at the selection.
TEST(Image8Model, BitCounterFollowsBitPosition) {
  start_run();
  NeuralMixer m(kMainMixerShape);
  for (int i = 0; i < 29; i++) {
    step_model(m, image8_model, 16);
    EXPECT_EQ(image8_bit_counter_value(), (bit_pos + 1) % 8);
    advance(i & 1);
  }
}

namespace {

// The rows of a direct map, read as r * 256 + 1 for each: the entry that a
// call at a byte start chooses.
std::vector<int> byte_start_entries(const DirectProbMap& map, int rows) {
  std::vector<int> v(rows);
  for (int r = 0; r < rows; r++) v[r] = map.entry(r * 256 + 1);
  return v;
}

struct DirectCase {
  const char* what;
  int w;
  std::vector<U8> before;  // the bytes before the byte start, oldest first
  int map;
  int rows;
  int row;
};

void check_direct_row(Model model, const DirectProbMap& (*view)(int), const DirectCase& c) {
  start_run();
  NeuralMixer m(kMainMixerShape);
  put_bytes(c.before);
  ASSERT_EQ(bit_pos, 0);
  step_model(m, model, c.w);  // sets the contexts at the byte start
  std::vector<int> before = byte_start_entries(view(c.map), c.rows);
  advance(1);
  step_model(m, model, c.w);  // trains the entry the first call chose
  std::vector<int> after = byte_start_entries(view(c.map), c.rows), moved;
  for (int r = 0; r < c.rows; r++)
    if (after[r] != before[r]) moved.push_back(r);
  EXPECT_EQ(moved, std::vector<int>{c.row}) << c.what;
}

}  // namespace

TEST(Image8Model, DirectContextRows) {
  // w = 4: W = b(1), WW = b(2), N = b(4), NE = b(3), NW = b(5), NN = b(8).
  const std::vector<DirectCase> cases = {
      // 2 * W - WW = -255, floored by >> 1 to -128: row 128.
      {"D2 negative", 4, {0, 0, 0, 0, 0, 0, 255, 0}, 2, 256, 128},
      // (2 * N - NN) >> 1 with N = 0, NN = 1: -1 lands in row 255.
      {"D3 minus one", 4, {1, 0, 0, 0, 0, 0, 0, 0}, 3, 256, 255},
      // (W + N) >> 1.
      {"D0 mean", 4, {0, 0, 0, 0, 200, 0, 0, 100}, 0, 256, 150},
      // A flat neighbourhood: spread 0, so D5 is half the pixel value.
      {"D5 flat", 4, {90, 90, 90, 90, 90, 90, 90, 90, 90}, 5, 512, 45},
      // Map 6 never gets a context: row 0.
      {"map 6", 4, {9, 200, 31, 77, 5, 250, 128, 3}, 6, 256, 0},
  };
  for (const DirectCase& c : cases) check_direct_row(image8_model, image8_direct_map, c);
}

// ---- 24-bit images ----

TEST(Image24Model, DirectContextRows) {
  // w = 9: W = b(3), WW = b(6), N = b(9), NW = b(12), NNWW = b(24).
  std::vector<U8> d2(24, 0);
  d2[24 - 6] = 255;  // WW
  std::vector<U8> flat(30, 60);
  const std::vector<DirectCase> cases = {
      // 2 * W - WW = -255, no halving: the low 8 bits select row 1.
      {"D2 negative", 9, d2, 2, 256, 1},
      // ((2 v) & 0x180) | (s >> 3) with s = 240, v = 0.
      {"D8 flat", 9, flat, 8, 512, 30},
      // Map 9 never gets a context: row 0.
      {"map 9", 9, flat, 9, 256, 0},
  };
  for (const DirectCase& c : cases) check_direct_row(image24_model, image24_direct_map, c);
}

// A first block of 1000 bytes leaves the counter at 8000 mod 24 = 8; the next
// call, the first bit of a later block, brings it to 9.
TEST(Image24Model, BitCounterRunsAcrossBlocks) {
  start_run();
  NeuralMixer m(kMainMixerShape);
  std::vector<U8> block(1000);
  for (int i = 0; i < 1000; i++) block[i] = U8(i * 7);
  code_bytes(m, image24_model, 30, block);
  EXPECT_EQ(image24_bit_counter_value(), 8);
  put_bytes({5, 0, 0, 0, 9, 0, 0, 0, 30});  // another block header
  step_model(m, image24_model, 30);
  EXPECT_EQ(image24_bit_counter_value(), 9);
}

TEST(Image24Model, SelectsFourWeightSets) { check_weight_sets(image24_model, 12, 3, 24); }

// ---- all three ----

// Each model's share: 9 (bilevel), 7 direct + 6 x 32 hashed (8-bit), and
// 10 direct + 6 x 13 hashed (24-bit) inputs at every bit once a byte start
// has set the contexts.
TEST(ImageModels, InputCountsOfEachModel) {
  const struct {
    Model model;
    int inputs;
  } cases[] = {{bilevel_image_model, 9}, {image8_model, 199}, {image24_model, 88}};
  start_run();
  NeuralMixer m(kMainMixerShape);
  put_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9});
  for (auto& c : cases)
    for (int bit = 0; bit < 16; bit++) {
      EXPECT_EQ(step_model(m, c.model, 3), c.inputs) << c.inputs << " at bit " << bit;
      advance(bit % 3 == 0);
    }
}

namespace {

// Codes a block of the type (header: type, 4 length bytes, 4 info bytes)
// through the coder and returns the inputs model_step added at a bit in the
// middle of its payload.
int path_inputs(int level, int type, int width) {
  compression_level = level;
  history.set_size(model_mem() * 8);
  FILE* f = tmpfile();
  ArithmeticCoder coder(CoderMode::compress, f);
  const int length = 64;
  coder.compress_byte(type);
  for (int s = 24; s >= 0; s -= 8) coder.compress_byte(length >> s);
  for (int s = 24; s >= 0; s -= 8) coder.compress_byte(width >> s);
  for (int j = 0; j < 40; j++) coder.compress_byte(j * 5);
  int inputs = model_step_inputs_added();
  fclose(f);
  return inputs;
}

}  // namespace

// The whole paths in main_mixer, bias and match model included: the bilevel
// model is followed by the order-n maps and run maps (70 at every level,
// since the general models skip "1b-image"); the 8- and 24-bit models mix
// at once (203 and 92).
TEST(ImageModels, MainMixerInputsBilevelLevel1) { EXPECT_EQ(path_inputs(1, 3, 4), 70); }
TEST(ImageModels, MainMixerInputsBilevelLevel5) { EXPECT_EQ(path_inputs(5, 3, 4), 70); }
TEST(ImageModels, MainMixerInputs8Bit) { EXPECT_EQ(path_inputs(1, 4, 16), 203); }
TEST(ImageModels, MainMixerInputs24Bit) { EXPECT_EQ(path_inputs(5, 5, 48), 92); }

// Widths from a damaged archive make the neighbour distances wrap; every read
// goes through the masked ring, so nothing crashes and the input counts stay.
TEST(ImageModels, AnyWidthReadsInsideTheRing) {
  const int widths[] = {0, 1, -1, 2, INT_MIN, INT_MAX, -3, 0x40000001};
  const Model models[] = {bilevel_image_model, image8_model, image24_model};
  start_run(4096);
  NeuralMixer m(kMainMixerShape);
  std::mt19937 rng(3);
  for (Model model : models)
    for (int w : widths)
      for (int bit = 0; bit < 64; bit++) {
        advance(int(rng() & 1));
        step_model(m, model, w);
      }
  SUCCEED();
}

namespace {

// The three image models against plain models written out from their
// definitions: every neighbour offset, context formula, hash salt and
// argument order, direct-map row, input position and weight-set row is
// compared at every bit over crafted images, across blocks of different
// widths that share the models' state.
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
        case 0:
          p = 77;
          break;
        case 1:
          p = U8(x * 9 + y * 5 + (noise[y * w + x] & 7));
          break;
        case 2:
          p = noise[y * w + x];
          break;
        default:
          p = ((x + y) & 1) ? 255 : 0;
          break;
      }
    }
  return v;
}

// ---- 1-bit images ----

struct PlainBilevelModel {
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

void code_bilevel_block(NeuralMixer& m, PlainBilevelModel& ref, int w, const std::vector<U8>& pixels) {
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
TEST(BilevelImageModel, MatchesAPlainModelAtEveryBit) {
  start_coding_state(1);
  NeuralMixer m(kMainMixerShape.inputs, 1, 1, 0);
  PlainBilevelModel ref;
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
struct PlainImageModel {
  Model model;
  const HashedHistoryMap& (*model_map)();
  void (*byte_start)(PlainImageModel&, U32 w);  // sets hashes and map rows
  int counter_range;
  U32 west;
  std::vector<std::unique_ptr<DirectProbMap>> maps;
  std::vector<U32> hashes;
  NeuralMixer inputs{16, 1, 1, 0};
  int counter = 0;

  // The direct maps' sizes in bytes, in mixing order.
  PlainImageModel(Model mo, const HashedHistoryMap& (*view)(), void (*start)(PlainImageModel&, U32), int range, U32 d,
                  std::vector<int> map_bytes, int hashed)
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

  // Codes a block with the model and the plain model side by side.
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

void image8_byte_start(PlainImageModel& r, U32 w) {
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

PlainImageModel plain_image8_model() {
  return PlainImageModel(image8_model, image8_hashed_map, image8_byte_start, 8, 1,
                         {0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x40000, 0x20000}, 32);
}

TEST(Image8Model, MatchesAPlainModelAtEveryBit) {
  start_coding_state(1);
  NeuralMixer m(kMainMixerShape);
  PlainImageModel ref = plain_image8_model();
  skip_bytes(random_bytes(50, 21));
  ref.code_block(m, 11, crafted_image(11, 24, 22));
  skip_bytes({4, 0, 0, 0, 120, 0, 0, 0, 20});
  ref.code_block(m, 20, crafted_image(20, 10, 23));
  // A width of 1 puts NE at distance 0 and NNEE at 0xFFFFFFFF: the ring
  // entries of this byte and the next.
  skip_bytes({4, 0, 0, 0, 30, 0, 0, 0, 1});
  ref.code_block(m, 1, crafted_image(1, 30, 24));
}

void image24_byte_start(PlainImageModel& r, U32 w) {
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

PlainImageModel plain_image24_model() {
  return PlainImageModel(image24_model, image24_hashed_map, image24_byte_start, 24, 3,
                         {0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x40000, 0x20000},
                         13);
}

// The second block is 1000 bytes (counter 8 after it), so the third starts
// its pixels at counter 9; a block of 7 bytes between shifts the colour
// index against the pixel.
TEST(Image24Model, MatchesAPlainModelAtEveryBit) {
  start_coding_state(1);
  NeuralMixer m(kMainMixerShape);
  PlainImageModel ref = plain_image24_model();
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
TEST(Image24Model, ColourIndexAcrossTheSignedWrap) {
  start_coding_state(1);
  byte_pos = INT_MAX - 200;
  NeuralMixer m(kMainMixerShape);
  PlainImageModel ref = plain_image24_model();
  skip_bytes(random_bytes(40, 41));
  ref.code_block(m, 30, crafted_image(30, 12, 42));
  ASSERT_LT(byte_pos, 0);
}

}  // namespace
