// Real baseline JPEG photos through the built program: alone, between other
// data, damaged and cut, compressed into one archive and extracted into a
// fresh directory, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "program_runner.h"

namespace {

const std::string kJpegDir = std::string(ZORVEL_TEST_DATA) + "/jpeg/";
const std::vector<std::string> kPhotos{"photo_420.jpg", "photo_444.jpg", "photo_422_rst.jpg", "photo_gray.jpg"};

std::string photo(const std::string& name) { return read_file(kJpegDir + name); }

std::string pseudo_random(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    s[i] = char(seed >> 23);
  }
  return s;
}

std::string flipped(std::string s, uint32_t seed, int flips) {
  for (int i = 0; i < flips; i++) {
    seed = seed * 1103515245u + 12345u;
    s[(seed >> 8) % s.size()] ^= char(1 << (seed & 7));
  }
  return s;
}

// "Compressed from X to Y bytes." of the file's section of the report.
double ratio_of(const std::string& out, const std::string& name) {
  const size_t at = out.find("Filename: " + name);
  if (at == std::string::npos) return -1;
  long from = 0, to = 0;
  const size_t c = out.find("Compressed from ", at);
  if (c == std::string::npos || sscanf(out.c_str() + c, "Compressed from %ld to %ld", &from, &to) != 2) return -1;
  return double(to) / double(from);
}

// Writes the inputs, compresses them at the level, extracts into a fresh
// directory and compares. Returns the compression report.
std::string round_trip(int level, const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir tmp;
  std::vector<std::string> args{"-" + std::to_string(level), "a"};
  for (const auto& [name, data] : files) {
    write_file(tmp / ("in/" + name), data);
    args.push_back("in/" + name);
  }
  const RunResult c = run_zorvel(tmp.path(), args);
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  const RunResult d = run_zorvel(tmp.path(), {"-d", "a.zorvel", "out"});
  EXPECT_EQ(d.status, 0) << d.out << d.err;
  for (const auto& [name, data] : files)
    EXPECT_TRUE(read_file(tmp / ("out/" + name)) == data) << name << " differs after extraction";
  return c.out;
}

std::vector<std::pair<std::string, std::string>> photos_alone() {
  std::vector<std::pair<std::string, std::string>> v;
  for (const std::string& p : kPhotos) v.push_back({p, photo(p)});
  return v;
}

// Photos between text and random bytes, directly one after another, cut
// inside the scan and inside the header, and with flipped bits.
std::vector<std::pair<std::string, std::string>> photos_mixed() {
  const std::string a = photo("photo_420.jpg"), b = photo("photo_444.jpg"), g = photo("photo_gray.jpg"),
                    r = photo("photo_422_rst.jpg");
  const std::string text = read_file(std::string(ZORVEL_TEST_DATA) + "/files/source_cpp.txt").substr(0, 7500);
  return {
      {"mixed.bin", text + a + pseudo_random(3000, 1) + g + g + text.substr(0, 999) + r},
      {"cut_scan.jpg", b.substr(0, b.size() / 2) + a},
      {"cut_header.bin", a.substr(0, 300) + text.substr(0, 500) + g},
      {"flipped.jpg", flipped(b, 7, 12) + flipped(r, 9, 3)},
      {"zero_tail.jpg", a.substr(0, a.size() - 2) + std::string(400, '\0') + g},
  };
}

TEST(JpegRoundTrip, PhotosLevel5) {
  const std::string out = round_trip(5, photos_alone());
  // Coefficient modelling must clearly beat storing: above 90% means the
  // model is not following the scan.
  for (const char* name : {"photo_420.jpg", "photo_444.jpg"}) {
    const double r = ratio_of(out, "in/" + std::string(name));
    EXPECT_GT(r, 0.3) << name << "\n" << out;
    EXPECT_LT(r, 0.9) << name << "\n" << out;
  }
}

TEST(JpegRoundTrip, MixedAndDamagedLevel1) { round_trip(1, photos_mixed()); }
TEST(JpegRoundTrip, MixedAndDamagedLevel5) { round_trip(5, photos_mixed()); }

TEST(JpegRoundTrip, Level8) {
  const std::string a = photo("photo_420.jpg"), g = photo("photo_gray.jpg");
  round_trip(8, {{"photo_420.jpg", a}, {"mixed.bin", pseudo_random(2000, 5) + g + a.substr(0, 4000) + g}});
}

}  // namespace
