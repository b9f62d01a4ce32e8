// The image models driven directly: the coding state and `history` are set
// up by hand, bit by bit, and each model is called with a mixer as model_step
// would call it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "core/adaptive.h"
#include "core/coding_state.h"
#include "core/mixer.h"
#include "core/ring_buffer.h"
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
  EXPECT_EQ(rows_trained_by_call(m, model, w, base + 32 + 256),
            (std::vector<int>{2, 8 + 3, base + nw, base + 32 + 5}));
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
