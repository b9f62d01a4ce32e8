// Helpers of the detection tests: fixtures, temporary streams and the
// block-cutting loop of the segmentation driver, without the transforms.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "blocks/detect.h"
#include "core/block_type.h"

using Bytes = std::vector<unsigned char>;

inline Bytes read_fixture(const std::string& name) {
  std::ifstream f(std::string(ZORVEL_TEST_DATA) + "/detect/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// n bytes of real text (no byte that any detector looks for), from offset
// `from` of the text fixture onwards, repeated as needed.
inline Bytes text_bytes(size_t n, size_t from = 0) {
  static const Bytes t = read_fixture("text.txt");
  Bytes out(n);
  for (size_t k = 0; k < n; k++) out[k] = t[(from + k) % t.size()];
  return out;
}

inline Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline void put_le16(Bytes& b, size_t at, int v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void put_le32(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; k++) b[at + k] = uint8_t(v >> (8 * k));
}
inline void put_be32(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; k++) b[at + k] = uint8_t(v >> (24 - 8 * k));
}

// Clears a header hand-over that a test leaves behind.
inline void reset_pending() { pending_block_type = pending_header_length = pending_data_length = 0; }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// An anonymous temporary file holding data, positioned at its start.
inline FILE* stream_of(const Bytes& data) {
  FILE* f = tmpfile();
  if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
  rewind(f);
  return f;
}

struct Block {
  int type;
  long begin;
  long length;
  int info;  // for types 3 to 6 and 8, else -1
  bool operator==(const Block&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Block& b) {
  return os << "{type " << b.type << ", begin " << b.begin << ", length " << b.length << ", info " << b.info << "}";
}

// Cuts n bytes from the current position the way compress_segment does: first
// call with type 0, then with the previous result; a block the detector lets
// run past the segment becomes one default byte. Stops at a -1 result (the
// input ended early), which *ended_early reports.
inline std::vector<Block> cut_blocks(FILE* in, int n, bool* ended_early = nullptr) {
  std::vector<Block> blocks;
  int type = 0, info = 0;
  long begin = ftell(in);
  const long end0 = begin + n;
  if (ended_early) *ended_early = false;
  for (int guard = 0; n > 0; guard++) {
    if (guard > 100000) {
      ADD_FAILURE() << "detection does not advance";
      break;
    }
    const int next = detect_block_type(in, n, type, info);
    long end = ftell(in);
    if (end > end0) {
      end = begin + 1;
      type = 0;
    }
    const long len = end - begin;
    if (len > 0) {
      const bool has_info = block_has_info(type) || type == kCdBlock;
      blocks.push_back({type, begin, len, has_info ? info : -1});
    }
    fseek(in, end, SEEK_SET);
    if (next == -1) {
      if (ended_early) *ended_early = true;
      break;
    }
    n -= int(len);
    type = next;
    begin = end;
  }
  return blocks;
}

inline std::vector<Block> cut_blocks(const Bytes& data, bool* ended_early = nullptr) {
  FILE* f = stream_of(data);
  auto blocks = cut_blocks(f, int(data.size()), ended_early);
  fclose(f);
  return blocks;
}

// Expected blocks given as {type, length, info}, laid end to end from 0.
struct Expect {
  int type;
  long length;
  int info = -1;
};
inline std::vector<Block> laid_out(std::initializer_list<Expect> parts) {
  std::vector<Block> blocks;
  long at = 0;
  for (const Expect& e : parts) {
    blocks.push_back({e.type, at, e.length, e.info});
    at += e.length;
  }
  return blocks;
}
