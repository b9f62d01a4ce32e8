// Archives of real 1-, 8- and 24-bit images through the built program, with
// damage in their coded stream. (The clean round trips of every typed block
// are in cli_roundtrip_test.cpp.)
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kImages = fs::path(ZORVEL_TEST_DATA) / "images";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh temporary directory, removed with everything in it.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/zorvel_image_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Runs the program with stdin closed; returns its exit status and output.
int run(const std::string& args, std::string& out) {
  std::string cmd = std::string(ZORVEL_BIN) + " " + args + " </dev/null 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  out.clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
}

}  // namespace

// Damage in the coded stream makes the decoder follow other block headers,
// so the image models meet whatever widths the garbage holds: extraction
// must end with a status of the program, never by a signal.
TEST(ImageRoundTrip, DamagedArchiveNeverCrashes) {
  TempDir tmp;
  std::string out;
  const std::string images =
      (kImages / "mono.pbm").string() + " " + (kImages / "grey.tga").string() + " " + (kImages / "rgb.tif").string();
  ASSERT_EQ(run("-1 " + (tmp.path / "a").string() + " " + images, out), 0) << out;
  const std::string archive = read_file(tmp.path / "a.zorvel");
  const size_t coded = archive.find('\x1a') + 1;  // the coded stream follows the header
  ASSERT_LT(coded + 64, archive.size());
  for (int k = 0; k < 6; k++) {
    std::string bad = archive;
    const size_t at = coded + 5 + k * (archive.size() - coded - 10) / 6;
    bad[at] = char(bad[at] ^ (0x5A >> (k % 4)));
    const fs::path bad_path = tmp.path / ("bad" + std::to_string(k) + ".zorvel");
    std::ofstream(bad_path, std::ios::binary) << bad;
    const int status = run("-d " + bad_path.string() + " " + (tmp.path / ("out" + std::to_string(k))).string(), out);
    EXPECT_TRUE(status >= 0 && status <= 2) << "damage at " << at << ": status " << status << "\n" << out;
  }
}
