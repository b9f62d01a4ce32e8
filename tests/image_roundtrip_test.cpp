// Real 1-, 8- and 24-bit images (crops of a photo in every uncompressed form
// that detection knows) through the built program: compressed into one
// archive, extracted into a fresh directory, and compared byte for byte.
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

struct Image {
  std::string name;
  std::string block_type;  // the type its pixel data must be coded as
};

// The program's report on one file: from its "Filename:" line to the next.
std::string section_of(const std::string& out, const std::string& path) {
  size_t at = out.find("Filename: " + path + " ");
  if (at == std::string::npos) return "";
  size_t end = out.find("Filename: ", at + 10);
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Compresses the images into one archive at the level, extracts them into an
// empty directory, and checks every byte, and that each file's pixel data
// became a block of its type (so that image model really ran on it).
void round_trip(int level, const std::vector<Image>& images) {
  TempDir tmp;
  std::string args = "-" + std::to_string(level) + " " + (tmp.path / "a").string();
  for (const Image& im : images) args += " " + (kImages / im.name).string();
  std::string out;
  ASSERT_EQ(run(args, out), 0) << out;
  for (const Image& im : images)
    EXPECT_NE(section_of(out, (kImages / im.name).string()).find("| " + im.block_type), std::string::npos)
        << im.name << " is not coded as " << im.block_type << "\n" << out;

  ASSERT_EQ(run("-d " + (tmp.path / "a.zorvel").string() + " " + (tmp.path / "out").string(), out), 0)
      << out;
  for (const Image& im : images) {
    const std::string want = read_file(kImages / im.name);
    ASSERT_FALSE(want.empty()) << im.name;
    EXPECT_TRUE(read_file(tmp.path / "out" / im.name) == want) << im.name << " differs after extraction";
  }
}

// SGI keeps each colour plane as rows of x bytes: an "8b-image" block.
const std::vector<Image> kBilevel = {{"mono.pbm", "1b-image"}, {"mono.bmp", "1b-image"}, {"mono.tif", "1b-image"}};
const std::vector<Image> kGrey = {{"grey.pgm", "8b-image"}, {"grey.bmp", "8b-image"}, {"grey.tif", "8b-image"},
                                  {"grey.tga", "8b-image"}, {"grey.sgi", "8b-image"}, {"rgb.sgi", "8b-image"}};
const std::vector<Image> kColour = {{"rgb.ppm", "24b-image"}, {"rgb.bmp", "24b-image"},
                                    {"rgb.tif", "24b-image"}, {"rgb.tga", "24b-image"}};

std::vector<Image> all_images() {
  std::vector<Image> v = kBilevel;
  v.insert(v.end(), kGrey.begin(), kGrey.end());
  v.insert(v.end(), kColour.begin(), kColour.end());
  return v;
}

}  // namespace

TEST(ImageRoundTrip, BilevelLevel1) { round_trip(1, kBilevel); }
TEST(ImageRoundTrip, GreyLevel1) { round_trip(1, kGrey); }
TEST(ImageRoundTrip, ColourLevel1) { round_trip(1, kColour); }

// All of them in one archive, so that later blocks of each type meet the
// state the earlier ones left.
TEST(ImageRoundTrip, AllTogetherLevel5) { round_trip(5, all_images()); }

// Level 8 on one small image of each type.
TEST(ImageRoundTrip, OneOfEachLevel8) {
  round_trip(8, {{"mono.pbm", "1b-image"}, {"grey.pgm", "8b-image"}, {"rgb.bmp", "24b-image"}});
}

// Damage in the coded stream makes the decoder follow other block headers,
// so the image models meet whatever widths the garbage holds: extraction
// must end with a status of the program, never by a signal.
TEST(ImageRoundTrip, DamagedArchiveNeverCrashes) {
  TempDir tmp;
  std::string out;
  const std::string images = (kImages / "mono.pbm").string() + " " + (kImages / "grey.tga").string() + " " +
                             (kImages / "rgb.tif").string();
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
