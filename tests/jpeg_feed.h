// Feeds bytes to the JPEG model through the global coding state, bit by bit
// as the bit predictor does, and records what each call answered. Also builds
// small JPEG headers and entropy-coded scans for crafted cases.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "model_feed.h"
#include "models/jpeg_model.h"
#include "models/models.h"
#include "step/model_step.h"

using Bytes = std::vector<uint8_t>;

inline Bytes read_jpeg_fixture(const std::string& name) {
  std::ifstream f(std::string(ZORVEL_TEST_DATA) + "/jpeg/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

class JpegFeed {
 public:
  struct Call {
    int result;
    int inputs;
    int sets;
  };

  // Codes one bit and calls the model, then mixes as model_step would.
  const Call& bit(int b) {
    advance_bit(b);
    mixer.train();
    const int r = jpeg_coefficient_model(mixer);
    last = Call{r, mixer.inputs_added(), mixer.rows_selected()};
    if (bit_pos == 0) {
      byte_answers.push_back(r != 0);
    } else if ((r != 0) != byte_answers.back()) {
      mixed_answers++;
    }
    if (r == 0 && (last.inputs != 0 || last.sets != 0)) inputs_on_zero++;
    if (r != 0) mixer.mix();
    calls++;
    return last;
  }
  void byte(int c) {
    for (int i = 7; i >= 0; i--) bit((c >> i) & 1);
  }
  void bytes(const Bytes& s) {
    for (uint8_t c : s) byte(c);
  }

  NeuralMixer mixer{kMainMixerShape};
  Call last{0, 0, 0};
  std::vector<bool> byte_answers{false};  // per byte start
  int mixed_answers = 0;                  // calls whose answer differs from their byte start's
  int inputs_on_zero = 0;                 // calls that answered 0 but added inputs or sets
  long calls = 0;
};

inline void append16(Bytes& b, int v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

// One marker segment: FF, code, length, payload.
inline void segment(Bytes& b, int code, const Bytes& payload) {
  b.push_back(0xFF);
  b.push_back(uint8_t(code));
  append16(b, int(payload.size()) + 2);
  b.insert(b.end(), payload.begin(), payload.end());
}

inline Bytes soi_app0() {
  Bytes b{0xFF, 0xD8};
  segment(b, 0xE0, Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  return b;
}

// A table byte, 16 counts and the values of one Huffman table.
inline Bytes huffman_table(int cls, int id, const std::vector<int>& counts, const Bytes& values) {
  Bytes t{uint8_t(cls * 16 + id)};
  for (int n : counts) t.push_back(uint8_t(n));
  t.insert(t.end(), values.begin(), values.end());
  return t;
}

struct FrameComponent {
  int id, hv, tq;
};
inline Bytes sof0(int width, int height, const std::vector<FrameComponent>& comps) {
  Bytes p{8};
  append16(p, height);
  append16(p, width);
  p.push_back(uint8_t(comps.size()));
  for (const FrameComponent& c : comps) p.insert(p.end(), {uint8_t(c.id), uint8_t(c.hv), uint8_t(c.tq)});
  Bytes b;
  segment(b, 0xC0, p);
  return b;
}

struct ScanComponent {
  int id, tables;
};
inline Bytes sos(const std::vector<ScanComponent>& comps) {
  Bytes p{uint8_t(comps.size())};
  for (const ScanComponent& c : comps) p.insert(p.end(), {uint8_t(c.id), uint8_t(c.tables)});
  p.insert(p.end(), {0, 63, 0});
  Bytes b;
  segment(b, 0xDA, p);
  return b;
}

// Quantisation tables of 8-bit values: id and a constant step.
inline Bytes dqt(const std::vector<std::pair<int, int>>& tables) {
  Bytes p;
  for (auto [id, q] : tables) {
    p.push_back(uint8_t(id));
    for (int k = 0; k < 64; k++) p.push_back(uint8_t(q + k % 3));
  }
  Bytes b;
  segment(b, 0xDB, p);
  return b;
}

// Entropy-coded bits, most significant first, with 0xFF stuffing and 1-bit
// fill at the end.
class ScanWriter {
 public:
  void put(U32 code, int length) {
    for (int i = length - 1; i >= 0; i--) {
      acc = acc * 2 + ((code >> i) & 1);
      if (++count == 8) flush_byte();
    }
  }
  Bytes finish() {
    while (count != 0) put(1, 1);
    return out;
  }

 private:
  void flush_byte() {
    out.push_back(uint8_t(acc));
    if (acc == 0xFF) out.push_back(0);
    acc = 0;
    count = 0;
  }
  int acc = 0, count = 0;
  Bytes out;
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A crafted one-component image (8 rows unless stated). DC table: the 4-bit code s has
// size s (0..11). AC table: the 8-bit code i has symbol kAcSymbols[i].
inline const Bytes kAcSymbols{0x00, 0xF0, 0x01, 0x11, 0x0A, 0x02};
inline int ac_code(int symbol) {
  for (int i = 0; i < int(kAcSymbols.size()); i++)
    if (kAcSymbols[i] == symbol) return i;
  return -1;
}

// Another AC table can be given: its 8-bit code i has symbol ac_symbols[i].
inline Bytes crafted_header(int width, int height = 8, const Bytes& ac_symbols = kAcSymbols) {
  std::vector<int> dc_counts(16, 0), ac_counts(16, 0);
  dc_counts[3] = 12;
  ac_counts[7] = int(ac_symbols.size());
  Bytes dc_values;
  for (int i = 0; i < 12; i++) dc_values.push_back(uint8_t(i));
  Bytes tables = huffman_table(0, 0, dc_counts, dc_values);
  Bytes ac = huffman_table(1, 0, ac_counts, ac_symbols);
  tables.insert(tables.end(), ac.begin(), ac.end());
  Bytes d;
  segment(d, 0xC4, tables);
  return cat({soi_app0(), dqt({{0, 2}}), sof0(width, height, {{1, 0x11, 0}}), d, sos({{1, 0x00}})});
}

// The bits of codes and their extra bits, first bit first.
struct Bits {
  std::vector<int> v;
  void put(U32 code, int length) {
    for (int i = length - 1; i >= 0; i--) v.push_back(int((code >> i) & 1));
  }
  void dc(int size, U32 extra) {
    put(U32(size), 4);
    put(extra, size);
  }
  void ac(int symbol, U32 extra) {
    put(U32(ac_code(symbol)), 8);
    put(extra, symbol & 15);
  }
  // Whole bytes, with 1-bit fill and 0xFF stuffing.
  Bytes scan() const {
    ScanWriter w;
    for (int bit : v) w.put(U32(bit), 1);
    return w.finish();
  }
};
