// Helpers for the transform tests: byte vectors in and out of temporary
// files, and a coder in compress mode whose decompress_byte reads a payload
// file, as the round-trip check of the segmentation driver uses it.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "blocks/block_format.h"
#include "core/coding_state.h"

using Bytes = std::vector<unsigned char>;

// An anonymous temporary file, closed when it goes out of scope.
struct TempFile {
  FILE* f = tmpfile();
  TempFile() = default;
  explicit TempFile(const Bytes& b) {
    if (!b.empty()) fwrite(b.data(), 1, b.size(), f);
    rewind(f);
  }
  ~TempFile() {
    if (f) fclose(f);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // The whole content; leaves the position at the end.
  Bytes bytes() {
    Bytes b;
    rewind(f);
    for (int c; (c = getc(f)) != EOF;) b.push_back(static_cast<unsigned char>(c));
    return b;
  }
  bool at_end() { return getc(f) == EOF; }
};

inline Bytes read_file(const std::string& path) {
  Bytes b;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return b;
  for (int c; (c = getc(f)) != EOF;) b.push_back(static_cast<unsigned char>(c));
  fclose(f);
  return b;
}

// Runs an inverse transform the way the transform check does: a coder in
// compress mode (writing nothing) whose alternate input is the payload.
// decode(coder, out) returns the decoded length.
template <class Decode>
int run_inverse(const Bytes& payload, FILE* out, Decode decode) {
  compression_level = 0;
  TempFile archive, in(payload);
  ArithmeticCoder coder(CoderMode::compress, archive.f);
  coder.set_alt_file(in.f);
  int n = decode(coder, out);
  EXPECT_TRUE(in.at_end()) << "the inverse left payload bytes unread";
  return n;
}
