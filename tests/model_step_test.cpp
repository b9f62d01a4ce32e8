// The model step: the block framing it follows in the coded bytes, the
// inputs and weight-set selections of each path, its own contexts, and the
// order in which it calls the models.
#include "step/model_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/history_map.h"
#include "core/mixer.h"
#include "core/slot_hash.h"
#include "core/tables.h"
#include "models/jpeg_model.h"
#include "models/models.h"
#include "tests/model_feed.h"
#include "tests/stream_driver.h"

namespace {

Bytes text(size_t n) {
  Bytes t = read_file(std::string(ZORVEL_TEST_DATA) + "/files/source_cpp.txt", n);
  EXPECT_EQ(t.size(), n);
  return t;
}

struct Coding : StepCoding {
  using StepCoding::StepCoding;
  // A default block of real text, so that every model has seen bytes.
  void warm_up(size_t n) {
    header(0, U32(n));
    bytes(text(n));
  }
};

// Header bytes are modelled as default data, the payload with its type, and
// after the last payload byte the type is 0 again.
TEST(ModelStepFraming, PlainBlockHeaderAndPayload) {
  Coding c(1);
  c.bytes({7});
  EXPECT_EQ(model_block_type, 0);
  c.bytes({0, 0, 0});
  EXPECT_EQ(model_block_type, 0);
  c.bytes({3});
  EXPECT_EQ(model_block_type, 7);
  EXPECT_EQ(block_byte_count, 0);
  c.bytes({0x55, 0x66});
  EXPECT_EQ(model_block_type, 7);
  EXPECT_EQ(block_byte_count, 2);
  c.bytes({0x77});
  EXPECT_EQ(model_block_type, 0);
}

// A "cd" header leaves the type at 0 and reads the next byte as the type
// byte of a nested block.
TEST(ModelStepFraming, CdBlockNestsBlocks) {
  Coding c(1);
  c.header(8, 1000);
  EXPECT_EQ(model_block_type, 0);
  c.header(7, 2);
  EXPECT_EQ(model_block_type, 7);
  c.bytes({1, 2});
  EXPECT_EQ(model_block_type, 0);
  c.header(2, 1);
  EXPECT_EQ(model_block_type, 2);
}

// Types 3 to 6 carry four info bytes after the length.
TEST(ModelStepFraming, InfoOfTypes3To6) {
  const struct {
    int type;
    U32 info;
  } cases[] = {{3, 16}, {4, 320}, {5, 0x01020304}, {6, 3}};
  Coding c(1);
  for (const auto& k : cases) {
    c.header(k.type, 2);
    EXPECT_EQ(model_block_type, 0);
    c.bytes({int(k.info >> 24), int(k.info >> 16 & 255), int(k.info >> 8 & 255)});
    EXPECT_EQ(model_block_type, 0);
    c.bytes({int(k.info & 255)});
    EXPECT_EQ(model_block_type, k.type);
    EXPECT_EQ(block_info, int(k.info));
    EXPECT_EQ(block_byte_count, 0);
    c.bytes({9, 9});
    EXPECT_EQ(model_block_type, 0);
  }
  // Types 0, 2 and 7 have no info: the info of the last image stays.
  c.header(2, 1);
  EXPECT_EQ(block_info, 3);
  EXPECT_EQ(model_block_type, 2);
}

// A block of length 0 never becomes the model type; the next byte is a
// type byte.
TEST(ModelStepFraming, LengthZeroBlock) {
  Coding c(1);
  c.header(7, 0);
  EXPECT_EQ(model_block_type, 0);
  c.header(7, 1);
  EXPECT_EQ(model_block_type, 7);
  c.bytes({0});
  EXPECT_EQ(model_block_type, 0);
}

// Inputs per bit in steady state: bias and match model (4), order_map (54)
// and the run maps (3) at levels 1 to 3; the models of levels 4 to 8 add 680
// more, the x86 model 84 in "exe" blocks; a "1b-image" block puts the
// bilevel model's 9 between the match model's and order_map's and skips the
// level 4 models.
// A "jpeg" block that its model leaves alone and a type byte above 8 (read
// like a plain block: length, no info) take the general path.
struct Path {
  const char* name;
  int level, type, inputs;
};

void PrintTo(const Path& p, std::ostream* os) { *os << p.name; }

class ModelStepInputs : public ::testing::TestWithParam<Path> {};

TEST_P(ModelStepInputs, SteadyStateCount) {
  const Path& p = GetParam();
  Coding c(p.level);
  Bytes t = text(3000);
  // One block to warm every model up, then the block of the path.
  c.header(0, 2000);
  c.bytes(Bytes(t.begin(), t.begin() + 2000));
  c.header(p.type, 1000);
  if (p.type >= 3 && p.type <= 6) c.bytes({0, 0, 0, 8});
  EXPECT_EQ(model_block_type, p.type);
  for (int i = 2000; i < 2100; i++) c.coder.compress_byte(t[i]);
  for (int i = 2100; i < 2108; i++)
    for (int k = 7; k >= 0; k--) {
      c.coder.code_bit((t[i] >> k) & 1);
      ASSERT_EQ(model_step_inputs_added(), p.inputs) << "level " << p.level << " type " << p.type << " bit " << 7 - k;
    }
}

// Each path in its own process: the maps are sized by the first level used.
INSTANTIATE_TEST_SUITE_P(Paths, ModelStepInputs,
                         ::testing::Values(Path{"Level1Default", 1, 0, 61}, Path{"Level3Hdr", 3, 2, 61},
                                           Path{"Level2JpegWithoutJpegModel", 2, 1, 61}, Path{"Level2Exe", 2, 7, 61},
                                           Path{"Level2BilevelImage", 2, 3, 70},
                                           Path{"Level2TypeAboveEight", 2, 200, 61}, Path{"Level4Default", 4, 0, 741},
                                           Path{"Level5Hdr", 5, 2, 741}, Path{"Level5Exe", 5, 7, 825},
                                           Path{"Level4BilevelImage", 4, 3, 70},
                                           Path{"Level4TypeAboveEight", 4, 9, 741},
                                           Path{"Level4JpegLeftToTheGeneralPath", 4, 1, 741}),
                         [](const ::testing::TestParamInfo<Path>& i) { return std::string(i.param.name); });

// The first byte of a run: order_map has no context until a byte is
// complete, so only the bias, the match model and the run maps add inputs.
TEST(ModelStepInputs, FirstByteOfARun) {
  Coding c(1);
  c.coder.code_bit(0);  // model_step first runs with bit_pos 1
  EXPECT_EQ(bit_pos, 1);
  EXPECT_EQ(model_step_inputs_added(), 1 + 3 + 3);
  for (int k = 0; k < 7; k++) c.coder.code_bit(0);
  EXPECT_EQ(model_step_inputs_added(), 61);
}

// The seven weight-set selections of the general path, at a byte start and
// within a byte; rows are numbered from 0 at every bit.
TEST(ModelStepSelections, RowsOfTheGeneralPath) {
  Coding c(2);
  Bytes t = text(1200);
  c.header(0, U32(t.size()));
  c.bytes(t);
  for (int type : {0, 7}) {
    c.header(type, 41);
    c.bytes(Bytes(t.begin(), t.begin() + 38));
    if (type == 7)
      c.bytes({0xE8, 0xE8});  // b1 = b2
    else
      c.bytes({'a', 'b'});
    const NeuralMixer* m = model_step_mixer();
    ASSERT_NE(m, nullptr);
    for (int k = 0; k < 8; k++) {
      const U32 b1 = U32(history.back(1)), b2 = U32(history.back(2)), b3 = U32(history.back(3));
      ASSERT_EQ(m->rows_selected(), 7);
      EXPECT_EQ(m->selected_row(0), int(b1) + 8);
      EXPECT_EQ(m->selected_row(1), 264 + partial_byte);
      // order (0..7) + 8 * ((last_four_bytes >> 5) & 7) + 64 [b1 = b2] + 128 [exe]
      const int third = m->selected_row(2) - 520;
      EXPECT_GE(third, 0);
      EXPECT_EQ(third >> 6, int(b1 == b2) + 2 * (type == 7));
      EXPECT_EQ((third >> 3) & 7, int((last_four_bytes >> 5) & 7));
      EXPECT_EQ(m->selected_row(3), 776 + int(b2));
      EXPECT_EQ(m->selected_row(4), 1032 + int(b3));
      EXPECT_GE(m->selected_row(5), 1288);
      EXPECT_LT(m->selected_row(5), 1544);
      U32 want;
      if (k != 0) {
        U32 x = U32(partial_byte) << (8 - k);
        if (k == 1) x += b3 >> 1;
        want = (U32(k < 5 ? k : 5) * 32 + (b2 >> 5)) * 8 + (b1 >> 5) + (x & 0xC0);
      } else {
        want = (b3 >> 7) + ((b2 >> 6) * 2 + (last_four_bytes >> 31)) * 2 + (b1 & 0xF0);
      }
      EXPECT_EQ(m->selected_row(6), 1544 + int(want)) << k;
      c.coder.code_bit((0x5A >> (7 - k)) & 1);
    }
  }
}

// The six framing tests run one after another on the current values: a
// length that reads as -9 in a header without info goes straight on to the
// info test, which takes the four bytes before it as the length (here the
// payload bytes 0, 0, 0 and the type byte 2) and the length bytes as info.
TEST(ModelStepFraming, LengthOfMinusNineFallsIntoTheInfoTest) {
  Coding c(1);
  c.warm_up(100);
  c.header(0, 3);
  c.bytes({0, 0, 0});
  EXPECT_EQ(model_block_type, 0);
  c.bytes({2, 0xFF, 0xFF, 0xFF, 0xF7});
  EXPECT_EQ(block_info, -9);
  EXPECT_EQ(block_byte_count, 0);
  EXPECT_EQ(model_block_type, 2);
  c.bytes({0x41});
  EXPECT_EQ(model_block_type, 2);
  EXPECT_EQ(block_byte_count, 1);
  c.bytes({0x42});
  EXPECT_EQ(model_block_type, 0);
}

// Rows selected at each bit of the byte 0x5A after the bytes 0x90 'x' 'y' 'z'
// (b3 = 0x78, b2 = 0x79, b1 = 0x7A), rows numbered from 0 at every bit.
// Selection 7 by hand: at k = 0, (0x78 >> 7) + ((0x79 >> 6) * 2 + 1) * 2 +
// (0x7A & 0xF0) = 118, the 1 being bit 31 of last_four_bytes (0x90); at k = 1,
// x = 2 << 7 plus 0x78 >> 1 has bits 7..6 clear: (32 + 3) * 8 + 3 = 283; from
// k = 2 on, x & 0xC0 = 0x40 and min(k, 5) grows to 5.
const int kSelection7[8] = {118, 283, 603, 859, 1115, 1371, 1371, 1371};

void expect_rows(int type, std::initializer_list<int> tail, int third_base) {
  Coding c(2);
  c.warm_up(1500);
  // The same bytes seen before, so that several order contexts have states.
  c.header(0, 15);
  for (int i = 0; i < 3; i++) {
    c.bytes({0x90, 'x'});
    c.bytes(tail);
    c.bytes({0x5A});
  }
  c.header(type, 9);
  c.bytes({0x90, 'x'});
  c.bytes(tail);
  const NeuralMixer* m = model_step_mixer();
  ASSERT_NE(m, nullptr);
  const int b1 = *(tail.end() - 1), b2 = *tail.begin();
  for (int k = 0; k < 8; k++) {
    ASSERT_EQ(m->rows_selected(), 7);
    EXPECT_EQ(m->selected_row(0), 8 + b1);
    EXPECT_EQ(m->selected_row(1), 264 + partial_byte);
    // order + 8 * ((last_four_bytes >> 5) & 7) = 8 * 3 + the flags, where
    // order is the number of order_map contexts with a nonzero state for the
    // coming bit, less 2 and at least 0.
    int order = 0;
    for (int i = 0; i < 9; i++) order += model_step_order_map()->state(i) > 0;
    EXPECT_EQ(m->selected_row(2), 520 + third_base + std::max(order - 2, 0)) << "type " << type << " bit " << k;
    EXPECT_EQ(m->selected_row(3), 776 + b2);
    EXPECT_EQ(m->selected_row(4), 1032 + 'x');
    EXPECT_GE(m->selected_row(5), 1288);
    EXPECT_LT(m->selected_row(5), 1544);
    EXPECT_EQ(m->selected_row(6), 1544 + kSelection7[k]) << "bit " << k;
    c.coder.code_bit((0x5A >> (7 - k)) & 1);
  }
}

// The 128 term of selection 3 belongs to type 7 only: a "jpeg" block that
// its model leaves to the general path and a type byte above 8 take the
// general path without it.
struct RowsCase {
  const char* name;
  int type, b2, b1, third_base;
};

void PrintTo(const RowsCase& k, std::ostream* os) { *os << k.name; }

class ModelStepRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(ModelStepRows, OfTheByte5AAfterKnownBytes) {
  const RowsCase& k = GetParam();
  expect_rows(k.type, {k.b2, k.b1}, k.third_base);
}

INSTANTIATE_TEST_SUITE_P(Types, ModelStepRows,
                         ::testing::Values(RowsCase{"DefaultBlock", 0, 'y', 'z', 24},
                                           RowsCase{"JpegLeftToTheGeneralPath", 1, 'y', 'z', 24},
                                           RowsCase{"TypeAboveEight", 200, 'y', 'z', 24},
                                           RowsCase{"ExeWithRepeatedByte", 7, 'z', 'z', 24 + 64 + 128}),
                         [](const ::testing::TestParamInfo<RowsCase>& i) { return std::string(i.param.name); });

// At each byte start order_map is set, in this order, with the hashes of the
// last 0 to 6, 8 and 14 bytes, where the hash of the last n bytes b1 (newest)
// .. bn is the sum of (bj + 1) * 257^(j - 1), modulo 2^32. Each context i
// then holds that value hashed with its index as the map does it.
TEST(ModelStepContexts, OrderMapHashesOfTheLastBytes) {
  Coding c(1);
  c.warm_up(60);
  std::vector<int> coded;  // every byte so far, header included
  Bytes t = text(60);
  coded = {0, 0, 0, 0, 60};
  coded.insert(coded.end(), t.begin(), t.end());
  const HashedHistoryMap* map = model_step_order_map();
  ASSERT_NE(map, nullptr);
  const int orders[9] = {0, 1, 2, 3, 4, 5, 6, 8, 14};
  for (int b : {0x20, 0xFF, 0x00, 0x7B}) {
    c.bytes({b});
    coded.push_back(b);
    ASSERT_EQ(map->contexts_set(), 9);
    for (int i = 0; i < 9; i++) {
      U32 h = 0, power = 1;
      for (int j = 1; j <= orders[i]; j++, power *= 257) h += U32(coded[coded.size() - j] + 1) * power;
      U32 x = h * 987654323u + U32(i);
      x = x << 16 | x >> 16;
      EXPECT_EQ(map->context_hash(i), x * 123456791u + U32(i)) << "context " << i << " byte " << b;
    }
  }
}

// The run maps follow the last 7, 10 and 12 bytes. "0123456789AB" was
// followed by 'x'; then suffixes of it that agree in exactly 6, 7, 10 and 12
// bytes come back, each followed by 'x' again, so at each byte start a map
// whose context matches shows the run of 'x' so far and the others a new
// context (count 0).
TEST(ModelStepContexts, RunMapsFollowTheLast7_10And12Bytes) {
  Coding c(1);
  auto code = [&](const char* s) {
    for (; *s; s++) c.bytes({U8(*s)});
  };
  c.header(0, 1000);
  code("abcdefghijklmnop#0123456789ABx");
  const struct {
    const char* tail;
    int run7, run10, run12;
  } cases[] = {{"qrstuvwW6789AB", 0, 0, 0},
               {"qrstuvwY56789AB", 1, 0, 0},
               {"qrstuvZ23456789AB", 2, 1, 0},
               {"qrstuv%0123456789AB", 3, 2, 1}};
  for (const auto& k : cases) {
    code(k.tail);
    const RunHistoryMap* m7 = model_step_run_map(7);
    const RunHistoryMap* m10 = model_step_run_map(10);
    const RunHistoryMap* m12 = model_step_run_map(12);
    ASSERT_TRUE(m7 && m10 && m12);
    EXPECT_EQ(m7->run_count(), k.run7) << k.tail;
    EXPECT_EQ(m10->run_count(), k.run10) << k.tail;
    EXPECT_EQ(m12->run_count(), k.run12) << k.tail;
    if (k.run7) {
      EXPECT_EQ(m7->run_byte(), 'x');
    }
    code("x");
  }
}

// The general path's input vector, bit by bit, against the same models called
// in their fixed order outside model_step. The position of each model's
// inputs in the vector, the arguments it gets (the match length's logarithm
// and the unreduced order count for the gapped model) and the order in which
// the maps draw from shared_random are all part of the archive format, and a
// swap of two calls keeps every input count, so only this comparison sees it.
// Checked in a default block and in an "exe" block (the x86 model comes last).
// Offsets of each model's inputs in the steady-state vector of 741 (825 in "exe").
struct Slice {
  const char* name;
  int begin, count;
};
const Slice kSlices[] = {{"bias", 0, 1},         {"match", 1, 3},        {"order_map", 4, 54}, {"run maps", 58, 3},
                         {"gapped", 61, 240},    {"delimiter", 301, 18}, {"record", 319, 72},  {"word", 391, 228},
                         {"successor", 619, 36}, {"markov", 655, 2},     {"text", 657, 84},    {"x86", 741, 84}};

// Real text followed by binary bytes (NULs, high bytes), in one block.
Bytes stream_of_text_and_binary(int type) {
  Bytes text = read_file(std::string(ZORVEL_TEST_DATA) + "/files/prose.txt", 1400);
  Bytes bin = read_file(std::string(ZORVEL_TEST_DATA) + "/files/elf_head.bin", 4096);
  EXPECT_EQ(text.size(), 1400u);
  EXPECT_EQ(bin.size(), 4096u);
  Bytes payload(text);
  payload.insert(payload.end(), bin.begin() + 3500, bin.begin() + 4000);
  Bytes s;
  append_block(s, type, payload);
  return s;
}

void put_vector(Bytes& out, int n, const std::function<int(int)>& input) {
  out.push_back(U8(n));
  out.push_back(U8(n >> 8));
  for (int j = 0; j < n; j++) {
    out.push_back(U8(input(j)));
    out.push_back(U8(input(j) >> 8));
  }
}

// The general path in its fixed order: bias, match model, order_map with
// the order-n hashes, three run maps, then at levels above 3 gapped (order
// as order_map.mix returned it), delimiter, record, word, successor, markov
// graph and text structure, and the x86 model while the payload of an "exe"
// block is coded (after its 5 header bytes).
Bytes vectors_in_model_order(const Bytes& stream, int type) {
  start_coding_state(4);
  HashedHistoryMap order_map(model_mem() * 32, 9);
  RunHistoryMap run7(model_mem()), run10(model_mem()), run12(model_mem());
  U32 h[16] = {};
  ModelFeed feed([&](NeuralMixer& m) {
    m.add_input(256);
    const int len_log = log_table.lookup(U32(history_match_model(m)));
    if (bit_pos == 0) {
      for (int i = 15; i >= 1; i--) h[i] = h[i - 1] * 257u + (last_four_bytes & 0xFF) + 1u;
      for (int i = 0; i <= 6; i++) order_map.set_context(h[i]);
      run7.set_context(h[7]);
      order_map.set_context(h[8]);
      run10.set_context(h[10]);
      run12.set_context(h[12]);
      order_map.set_context(h[14]);
    }
    const int order = order_map.mix(m);
    run7.mix(m);
    run10.mix(m);
    run12.mix(m);
    gapped_context_model(m, len_log, order);
    delimiter_distance_model(m);
    record_length_model(m);
    word_context_model(m);
    successor_model(m);
    markov_graph_model(m);
    text_structure_model(m);
    if (type == 7 && byte_pos >= 5 && size_t(byte_pos) < stream.size()) x86_code_model(m);
    return 0;
  });
  feed.bytes(stream);
  Bytes out;
  for (const ModelCall& c : feed.calls) put_vector(out, int(c.inputs.size()), [&](int j) { return c.inputs[j]; });
  return out;
}

Bytes model_step_vectors(const Bytes& stream) {
  start_run(4);
  FILE* f = std::tmpfile();
  ArithmeticCoder coder(CoderMode::compress, f);
  Bytes out;
  for (U8 b : stream)
    for (int k = 7; k >= 0; k--) {
      coder.code_bit((b >> k) & 1);
      const NeuralMixer* m = model_step_mixer();
      put_vector(out, model_step_inputs_added(), [&](int j) { return m->input(j); });
    }
  std::fclose(f);
  return out;
}

int16_t at16(const Bytes& v, size_t i) { return int16_t(U16(v[i] | v[i + 1] << 8)); }

void expect_model_order(int type) {
  const Bytes stream = stream_of_text_and_binary(type);
  const Bytes want = in_child([&] { return vectors_in_model_order(stream, type); });
  const Bytes got = in_child([&] { return model_step_vectors(stream); });
  ASSERT_FALSE(want.empty());
  size_t pw = 0, pg = 0;
  int steady = 0;
  for (size_t bit = 0; bit < stream.size() * 8; bit++) {
    ASSERT_LT(pw + 2, want.size() + 1);
    ASSERT_LT(pg + 2, got.size() + 1);
    const int nw = at16(want, pw), ng = at16(got, pg);
    ASSERT_EQ(ng, nw) << "input count at bit " << bit;
    pw += 2;
    pg += 2;
    if (nw == 741 || nw == 825) steady++;
    for (int j = 0; j < nw; j++) {
      const int w = at16(want, pw + 2 * size_t(j)), g = at16(got, pg + 2 * size_t(j));
      if (w == g) continue;
      const char* model = "?";
      if (nw >= 741)
        for (const Slice& s : kSlices)
          if (j >= s.begin && j < s.begin + s.count) model = s.name;
      FAIL() << "input " << j << " (" << model << ") at byte " << bit / 8 << " bit " << bit % 8 << ": " << g
             << " instead of " << w;
    }
    pw += 2 * size_t(nw);
    pg += 2 * size_t(ng);
  }
  // Every call after the first byte's seven has the whole vector.
  EXPECT_EQ(steady, int(stream.size() * 8) - 7);
}

TEST(ModelStepOrder, DefaultBlockAtLevel4) { expect_model_order(0); }
TEST(ModelStepOrder, ExeBlockAtLevel4) { expect_model_order(7); }

// The JPEG model as model_step calls it in "jpeg" blocks: per byte, either the
// JPEG path (bias, match model and the JPEG model's 0, 1 or 2 inputs, mixed at
// once) or the general path runs, for all eight calls of the byte; and a JPEG
// left in state 2 at the end of its block ends at the next block's FF D8.
Bytes photo(const char* name) { return read_file(std::string(ZORVEL_TEST_DATA) + "/jpeg/" + name); }

// What model_step did at one call.
struct StepCall {
  int inputs;
  int rows;
};

// Codes a block stream bit by bit through the coder and records, per byte of
// the stream, the eight calls that code its bits (the call at the start of
// the byte, which predicts its first bit, and the seven inside it).
struct SteppedStream {
  std::vector<std::vector<StepCall>> bytes;

  explicit SteppedStream(const Bytes& stream) {
    FILE* f = std::tmpfile();
    ArithmeticCoder coder(CoderMode::compress, f);
    bytes.assign(stream.size(), {});
    for (size_t i = 0; i < stream.size(); i++) {
      for (int k = 7; k >= 0; k--) {
        coder.code_bit((stream[i] >> k) & 1);
        // This call predicts the next bit: the bit k - 1 of this byte, or
        // bit 7 of the next one.
        const size_t owner = k == 0 ? i + 1 : i;
        if (owner < stream.size())
          bytes[owner].push_back({model_step_inputs_added(), model_step_mixer()->rows_selected()});
      }
    }
    std::fclose(f);
  }
};

// The JPEG path adds bias and match model (4 inputs) and at most 2 more; the
// general path at level 1 adds 61 once the order map has all its contexts.
bool jpeg_path(const StepCall& c) { return c.inputs <= 6; }

// Every byte's calls take one path, and the JPEG path's calls are one of the
// three kinds the model allows: the full step (2 inputs, 3 sets), the 0xFF
// case (1 input, 3 sets) or an exit that returns 1 (no input, no set).
void expect_one_path_per_byte(const SteppedStream& s, size_t from) {
  int bad_bytes = 0, bad_calls = 0;
  for (size_t i = from; i < s.bytes.size(); i++) {
    const auto& calls = s.bytes[i];
    if (calls.size() != 8) continue;  // the stream's first byte
    for (const StepCall& c : calls) {
      if (jpeg_path(c) != jpeg_path(calls[0])) {
        bad_bytes++;
        break;
      }
    }
    for (const StepCall& c : calls) {
      if (!jpeg_path(c)) continue;
      const bool ok =
          (c.inputs == 6 && c.rows == 3) || (c.inputs == 5 && c.rows == 3) || (c.inputs == 4 && c.rows == 0);
      bad_calls += !ok;
    }
  }
  EXPECT_EQ(bad_bytes, 0);
  EXPECT_EQ(bad_calls, 0);
}

// Two photos in two "jpeg" blocks, the first ended by its EOI: the model
// stays in state 2 across the block boundary (the byte start after the EOI is
// no call of the model), so the new block's first 0xFF is decoded as scan
// data of the first photo. Its bits continue the code begun by the first
// photo's fill bits and the 0xFF of its EOI, so no code is found within 16
// bits and the decoder fails inside that byte: the rest of the byte returns 1
// with no input and no weight set, the next bytes go to the general path and
// the second photo is entered at FF D8 FF E0 and decoded whole.
TEST(ModelStepJpeg, NextBlockAfterAnEoiEndedBlock) {
  start_run(1);
  const Bytes a = photo("photo_444.jpg"), g = photo("photo_gray.jpg");
  Bytes stream;
  append_block(stream, 1, a);
  append_block(stream, 1, g);
  const SteppedStream s(stream);
  const size_t second = a.size() + 5 + 5;  // first payload byte of the second block
  const auto& ff = s.bytes[second];
  EXPECT_EQ(ff[0].inputs, 6);  // the first call of the block: the full step
  bool failed = false;
  for (const StepCall& c : ff) {
    EXPECT_TRUE(jpeg_path(c));
    if (c.inputs == 4 && c.rows == 0) failed = true;
    if (failed) {
      EXPECT_EQ(c.inputs, 4);
    }
  }
  EXPECT_TRUE(failed);
  // D8 FF E0 and the APP0 length: the general path (state 0, then 1).
  for (size_t i = second + 1; i < second + 6; i++)
    for (const StepCall& c : s.bytes[i]) EXPECT_EQ(c.inputs, 61) << i;
  const JpegState& st = jpeg_model_state();
  EXPECT_EQ(st.state, 2);  // the grey photo's EOI is the stream's last byte
  EXPECT_EQ(st.coef_count, 19u * 13u * 64u);
  expect_one_path_per_byte(s, 0);
}

// A photo cut inside its scan at the end of its block, then other data and a
// whole photo: the cut scan ends at the latest at the FF D8 of the next
// "jpeg" block and that photo decodes to all its coefficients (its last byte
// before the EOI is decoded at the byte start of the 0xFF).
TEST(ModelStepJpeg, CutScanAtTheEndOfItsBlock) {
  start_run(1);
  const Bytes a = photo("photo_420.jpg"), g = photo("photo_gray.jpg");
  Bytes stream;
  append_block(stream, 1, Bytes(a.begin(), a.begin() + long(a.size() * 2 / 3)));
  append_block(stream, 0, Bytes(100, 0x41));
  append_block(stream, 1, g);
  const SteppedStream s(stream);
  const JpegState& st = jpeg_model_state();
  EXPECT_EQ(st.state, 2);
  EXPECT_EQ(st.coef_count, 19u * 13u * 64u);
  EXPECT_EQ(st.mcu_pos, 0);
  expect_one_path_per_byte(s, 0);
}

}  // namespace
