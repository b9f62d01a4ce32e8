// The fixed small corpus that pins the archive format: one file of each
// block type, copied into a test directory and named on the command line.
#pragma once
#include <iterator>
#include <string>
#include <vector>

#include "tests/program_runner.h"

inline const char* const kFormatCorpus[] = {
    "detect/text.txt",    "tabular/zones.csv",  "detect/x86.bin",          "images/mono.pbm",
    "images/grey.pgm",    "images/rgb.bmp",     "audio/speech_8_mono.wav", "audio/speech_16_stereo.wav",
    "jpeg/photo_420.jpg", "detect/iso_head.bin"};
inline constexpr size_t kFormatCorpusSize = std::size(kFormatCorpus);

// Arguments that compress the corpus at level into "corpus.zorvel" in dir.
inline std::vector<std::string> format_corpus_args(const TempDir& dir, int level) {
  std::vector<std::string> args = {"-" + std::to_string(level), "corpus"};
  for (const char* f : kFormatCorpus) {
    std::string name = fs::path(f).filename().string();
    fs::copy_file(std::string(ZORVEL_TEST_DATA) + "/" + f, dir / name);
    args.push_back(name);
  }
  return args;
}
