// Test driver: codes a byte stream (block headers and payload) through the
// arithmetic coder and decodes it back. Coding trains process-wide model
// statics, so compression and decompression each run in a fresh process:
// the compressor in a forked child, the decompressor in the parent.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/coding_state.h"
#include "core/ring_buffer.h"
#include "step/arithmetic_coder.h"

using Bytes = std::vector<U8>;

// Appends one block: type, big-endian length, info for types 3 to 6, payload.
inline void append_block(Bytes& s, int type, const Bytes& payload, int info = 0) {
  auto be32 = [&](U32 v) {
    for (int sh = 24; sh >= 0; sh -= 8) s.push_back(U8(v >> sh));
  };
  s.push_back(U8(type));
  be32(U32(payload.size()));
  if (type >= 3 && type <= 6) be32(U32(info));
  s.insert(s.end(), payload.begin(), payload.end());
}

// A "cd" block whose payload is the given nested block sequence.
inline void append_cd_block(Bytes& s, const Bytes& nested) {
  s.push_back(8);
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(U8(nested.size() >> sh));
  s.insert(s.end(), nested.begin(), nested.end());
}

inline Bytes read_file(const std::string& path, size_t limit = ~size_t(0)) {
  Bytes b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  int c;
  while (b.size() < limit && (c = getc(f)) != EOF) b.push_back(U8(c));
  std::fclose(f);
  return b;
}

inline Bytes file_contents(FILE* f) {
  Bytes b;
  std::rewind(f);
  int c;
  while ((c = getc(f)) != EOF) b.push_back(U8(c));
  return b;
}

// Level and history as the program entry sets them before the coder exists.
inline void start_run(int level) {
  compression_level = level;
  history.set_size(model_mem() * 8);
}

inline Bytes compress_stream(const Bytes& stream) {
  FILE* f = std::tmpfile();
  ArithmeticCoder coder(CoderMode::compress, f);
  for (U8 b : stream) coder.compress_byte(b);
  coder.flush();
  Bytes out = file_contents(f);
  std::fclose(f);
  return out;
}

inline Bytes decompress_stream(const Bytes& archive, size_t n) {
  FILE* f = std::tmpfile();
  for (U8 b : archive) putc(b, f);
  std::rewind(f);
  ArithmeticCoder coder(CoderMode::decompress, f);
  Bytes out;
  for (size_t i = 0; i < n; i++) {
    int c = coder.decompress_byte();
    out.push_back(U8(c));
  }
  std::fclose(f);
  return out;
}

// Runs fn in a forked child (fresh model state, as forked before any coding)
// and returns the bytes it produced.
inline Bytes in_child(const std::function<Bytes()>& fn) {
  FILE* result = std::tmpfile();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int status = 0;
    try {
      for (U8 b : fn()) putc(b, result);
      if (std::fflush(result) != 0) status = 2;
    } catch (...) {
      status = 3;
    }
    _exit(status);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  Bytes out = file_contents(result);
  std::fclose(result);
  return out;
}

// A compressing coder on a scratch file at the given level: every byte passes
// through model_step eight times, like the block coder's bytes.
struct StepCoding {
  FILE* f;
  ArithmeticCoder coder;
  explicit StepCoding(int level) : f((start_run(level), std::tmpfile())), coder(CoderMode::compress, f) {}
  ~StepCoding() { std::fclose(f); }
  StepCoding(const StepCoding&) = delete;
  StepCoding& operator=(const StepCoding&) = delete;
  void bytes(std::initializer_list<int> bs) {
    for (int b : bs) coder.compress_byte(b);
  }
  void bytes(const Bytes& bs) {
    for (U8 b : bs) coder.compress_byte(b);
  }
  // Type byte and big-endian length.
  void header(int type, U32 len) {
    bytes({type, int(len >> 24), int(len >> 16 & 255), int(len >> 8 & 255), int(len & 255)});
  }
};

// Compresses in a child, decompresses here; returns the archive size.
inline size_t expect_round_trip(int level, const Bytes& stream) {
  start_run(level);
  Bytes archive = in_child([&] { return compress_stream(stream); });
  Bytes back = decompress_stream(archive, stream.size());
  EXPECT_EQ(back.size(), stream.size());
  size_t first = 0;
  while (first < back.size() && back[first] == stream[first]) first++;
  EXPECT_EQ(first, stream.size()) << "first difference at byte " << first;
  return archive.size();
}
