#include <gtest/gtest.h>

#include <array>

#include "model_feed.h"
#include "models/models.h"
#include "models/text_structure_model.h"

namespace {

// Letter classes, with A-Z taken as a-z and bit 5 deciding among the rest.
TEST(TextStructureModel, LetterClasses) {
  const std::pair<int, int> cases[] = {{'a', 1}, {'E', 1}, {'u', 1}, {'y', 2}, {'Y', 2}, {'b', 2}, {'Z', 2}, {' ', 3},
                                       {'.', 3}, {',', 3}, {10, 3},  {'0', 4}, {'9', 4}, {39, 6},  {'!', 7}, {'-', 7},
                                       {'`', 7}, {'{', 7}, {160, 7}, {224, 7}, {255, 7}, {0, 0},   {9, 0},   {13, 0},
                                       {'@', 0}, {'[', 0}, {'_', 0}, {128, 0}, {192, 0}, {223, 0}};
  for (auto [c, e] : cases) EXPECT_EQ(letter_class(c), e) << "byte " << c;
  std::array<int, 8> histogram{};
  for (int c = 0; c < 256; c++) histogram[letter_class(c)]++;
  EXPECT_EQ(histogram, (std::array<int, 8>{101, 10, 42, 4, 10, 0, 1, 88}));
}

// Character classes are the fixed "C" locale ranges, the byte as coded.
TEST(TextStructureModel, ByteClasses) {
  const std::pair<int, int> cases[] = {{0, 0},   {'A', 1}, {'z', 1}, {'!', 2}, {'/', 2},  {':', 2}, {'@', 2},
                                       {'[', 2}, {'`', 2}, {'{', 2}, {'~', 2}, {9, 3},    {13, 3},  {' ', 3},
                                       {255, 4}, {1, 5},   {8, 5},   {14, 5},  {15, 5},   {16, 6},  {31, 6},
                                       {'0', 6}, {'9', 6}, {127, 7}, {128, 7}, {0xE9, 7}, {254, 7}};
  for (auto [c, a] : cases) EXPECT_EQ(byte_class(c), a) << "byte " << c;
  std::array<int, 8> histogram{};
  for (int c = 0; c < 256; c++) histogram[byte_class(c)]++;
  EXPECT_EQ(histogram, (std::array<int, 8>{1, 52, 32, 6, 1, 10, 26, 128}));
}

struct Effect {
  int byte, m, p, n;
};

// Each of the 28 accumulator bytes applied to M = P = N = 100 (and M = -7 for
// the two divisions, which truncate toward zero).
TEST(TextStructureModel, AccumulatorTable) {
  start_coding_state(4);
  const Effect cases[] = {
      {10, 0, 0, 100},      {32, 0, 100, 100},    {33, 100, 0, 100},   {34, 100, 164, 100}, {35, 100, 108, 100},
      {36, 100, 169, 100},  {37, 100, 218, 100},  {38, 118, 100, 100}, {39, 100, 166, 100}, {40, 100, 100, 613},
      {41, 100, 100, -413}, {42, 100, 153, 100},  {45, 100, 103, 100}, {46, 100, 0, 100},   {47, 100, 117, 100},
      {58, 100, 20, 100},   {59, 33, 100, 100},   {60, 134, 100, 123}, {61, 100, 187, 100}, {62, 20, 100, 77},
      {63, 100, 0, 100},    {64, 100, 214, 100},  {91, 100, 100, 117}, {92, 100, 141, 100}, {93, 100, 100, 83},
      {123, 100, 100, 122}, {124, 100, 323, 100}, {125, 100, 100, 78}, {'a', 100, 100, 100}};
  for (const Effect& e : cases) {
    TextStructureContexts t;
    t.M = t.P = t.N = 100;
    t.R = 5;
    code_bytes(std::string(1, char(e.byte)));
    t.update();
    EXPECT_EQ(t.M, e.m) << "byte " << e.byte;
    EXPECT_EQ(t.P, e.p) << "byte " << e.byte;
    EXPECT_EQ(t.N, e.n) << "byte " << e.byte;
    EXPECT_EQ(t.R, e.byte == 'a' ? 6 : 0) << "byte " << e.byte;
  }
  for (auto [c, m] : {std::pair{';', -2}, std::pair{'>', -1}}) {
    TextStructureContexts t;
    t.M = -7;
    code_bytes(std::string(1, c));
    t.update();
    EXPECT_EQ(t.M, m) << c;
  }
}

// R counts 1..300 plain bytes; the 301st resets M, P, N and R.
TEST(TextStructureModel, PlainRunResetsAccumulators) {
  start_coding_state(4);
  TextStructureContexts t;
  for (const char* c : {"<", "\"", "("}) {
    code_bytes(c);
    t.update();
  }
  for (int i = 0; i < 300; i++) {
    code_bytes("x");
    t.update();
  }
  EXPECT_EQ(t.R, 300);
  EXPECT_EQ(t.M, 34);
  EXPECT_EQ(t.P, 64);
  EXPECT_EQ(t.N, 513 + 23);
  code_bytes("x");
  t.update();
  EXPECT_EQ(t.R, 0);
  EXPECT_EQ(t.M, 0);
  EXPECT_EQ(t.P, 0);
  EXPECT_EQ(t.N, 0);
}

// The 14 contexts after one byte, from a fresh state.
TEST(TextStructureModel, ContextsOfFirstByte) {
  start_coding_state(4);
  TextStructureContexts t;
  code_bytes("A");
  t.update();
  const U32 expect[14] = {3, 31, 14, 0, 13, 0, 7, 1, 0, 0, 1, (1 << 8) | 'A', 1 << 17, (0x40 << 9) | 1};
  for (int i = 0; i < 14; i++) EXPECT_EQ(t.context[i], expect[i]) << "context " << i + 1;
  EXPECT_EQ(t.D, 1);
  code_bytes("b");
  t.update();
  EXPECT_EQ(t.L, (1 << 3) | 2);
  EXPECT_EQ(t.D, (1 << 3) | 2);
  EXPECT_EQ(t.K, (1 << 3) | 1);
  EXPECT_EQ(t.context[12], U32((9 << 17) | ('A' << 8)));
}

// From the 11th class on L is negative; context 6 divides it truncating
// toward zero (floor would give 46811). D appends a class only on a change.
TEST(TextStructureModel, NegativeLetterHistoryDividesTruncating) {
  start_coding_state(4);
  TextStructureContexts t;
  for (int i = 0; i < 11; i++) {
    code_bytes("z");
    t.update();
  }
  EXPECT_EQ(U32(t.L), 0x92492492u);
  EXPECT_EQ(t.context[5], 46812u);
  EXPECT_EQ(t.D, 2);
}

// 14 contexts, 6 inputs each, on every bit once the first byte start is past.
TEST(TextStructureModel, AddsEightyFourInputs) {
  start_coding_state(4);
  expect_inputs_per_bit(text_structure_model, "Some text, (with) <b>markup</b>.\n", 84);
}

// Markup, quotes, brackets and every accumulator byte, ending with M, P and
// N all non-zero and L, D negative, so that every multiplier of the 14
// contexts shows.
TEST(TextStructureModel, AllContextsAfterMarkup) {
  start_coding_state(4);
  TextStructureContexts t;
  feed_contexts(t,
                "<p class=\"x\">Tom's (cat) said: \"{a[1]}; b>c\" @home | 50% #2 $3 \\ =*/-?</p>\nNew line "
                "<b>bold</b> text, (here [x=<&\"");
  EXPECT_EQ(t.M, 52);
  EXPECT_EQ(t.P, 168);
  EXPECT_EQ(t.N, 530);
  EXPECT_EQ(t.R, 0);
  EXPECT_EQ(t.L, -1976815617);
  EXPECT_EQ(t.D, -1622862313);
  EXPECT_EQ(t.K, 1227691154);
  EXPECT_EQ(contexts_of(t.context, 14),
            (std::vector<U32>{0xC6F3, 0x1AAD, 0xA135, 0x19A6, 0x7205, 0x65FD, 0x9AD5, 0x2FFF, 0x1F8, 0x212, 0x492D1492,
                              0x2D149222, 0x2924263C, 0x60404092}));
}

}  // namespace
