// Helpers for the transform tests: byte vectors in and out of temporary
// files, and a coder in compress mode whose decompress_byte reads a payload
// file, as the round-trip check of the segmentation driver uses it.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "blocks/block_format.h"
#include "core/coding_state.h"
#include "tests/program_runner.h"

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

inline Bytes read_bytes(const std::string& path) {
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

// Files of the test data directory, named as they are there.
inline std::vector<std::pair<std::string, Bytes>> data_files(const std::string& subdir,
                                                             std::initializer_list<const char*> names) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const char* name : names)
    files.push_back({name, read_bytes(std::string(ZORVEL_TEST_DATA) + "/" + subdir + "/" + name)});
  return files;
}

// Archives the files at the level in one archive, extracts them into another
// directory and checks every byte; returns the compression's console text
// (the block table shows which blocks were transformed).
inline std::string program_round_trip(int level, const std::vector<std::pair<std::string, Bytes>>& files) {
  TempDir dir;
  std::vector<std::string> args = {"-" + std::to_string(level), "arc"};
  for (const auto& [name, bytes] : files) {
    write_file(dir / name, std::string(bytes.begin(), bytes.end()));
    args.push_back(name);
  }
  RunResult c = run_zorvel(dir.path(), args);
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  fs::create_directory(dir / "out");
  RunResult d = run_zorvel(dir.path(), {"-d", "arc.zorvel", "out"});
  EXPECT_EQ(d.status, 0) << d.out << d.err;
  for (const auto& [name, bytes] : files)
    EXPECT_TRUE(read_bytes(dir / ("out/" + name)) == bytes) << name << " differs after extraction";
  return c.out;
}

// Number of block table lines of the given type name.
inline int block_lines(const std::string& log, const std::string& type) {
  int n = 0;
  for (size_t at = 0; (at = log.find("| " + type + " ", at)) != std::string::npos; at++) n++;
  return n;
}
