// The general path's input vector, bit by bit, against the same models called
// in their documented order outside model_step. The position of each model's
// inputs in the vector, the arguments it gets (the match length's logarithm
// and the unreduced order count for the gapped model) and the order in which
// the maps draw from shared_random are all part of the archive format, and a
// swap of two calls keeps every input count, so only this comparison sees it.
// Checked in a default block and in an "exe" block (the x86 model comes last).
#include <gtest/gtest.h>

#include "core/history_map.h"
#include "core/slot_hash.h"
#include "step/model_step.h"
#include "core/tables.h"
#include "models/models.h"
#include "tests/model_feed.h"
#include "tests/stream_driver.h"

namespace {

// Offsets of each model's inputs in the steady-state vector of 741 (825 in "exe").
struct Slice {
  const char* name;
  int begin, count;
};
const Slice kSlices[] = {{"bias", 0, 1},         {"match", 1, 3},       {"order_map", 4, 54},
                         {"run maps", 58, 3},    {"gapped", 61, 240},   {"delimiter", 301, 18},
                         {"record", 319, 72},    {"word", 391, 228},    {"successor", 619, 36},
                         {"markov", 655, 2},     {"text", 657, 84},     {"x86", 741, 84}};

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

// The general path as the model step's description orders it: bias, match
// model, order_map with the order-n hashes, three run maps, then at levels
// above 3 gapped (order as order_map.mix returned it), delimiter, record,
// word, successor, markov graph and text structure, and the x86 model while
// the payload of an "exe" block is coded (after its 5 header bytes).
Bytes reference_vectors(const Bytes& stream, int type) {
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
  for (const ModelCall& c : feed.calls)
    put_vector(out, int(c.inputs.size()), [&](int j) { return c.inputs[j]; });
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
  const Bytes want = in_child([&] { return reference_vectors(stream, type); });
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
      FAIL() << "input " << j << " (" << model << ") at byte " << bit / 8 << " bit " << bit % 8 << ": "
             << g << " instead of " << w;
    }
    pw += 2 * size_t(nw);
    pg += 2 * size_t(ng);
  }
  // Every call after the first byte's seven has the whole vector.
  EXPECT_EQ(steady, int(stream.size() * 8) - 7);
}

TEST(ReviewTextStepOrder, DefaultBlockAtLevel4) { expect_model_order(0); }
TEST(ReviewTextStepOrder, ExeBlockAtLevel4) { expect_model_order(7); }

}  // namespace
