// Whole-program round trips of real files and directory trees, and the exact
// archive bytes that the format determines.
#include <gtest/gtest.h>

#include "tests/program_runner.h"

namespace {

const std::string kFiles = std::string(ZORVEL_TEST_DATA) + "/files/";
const std::string kText = kFiles + "prose.txt";
const std::string kBinary = kFiles + "elf_head.bin";

// Copies the first `limit` bytes of a test file into dir under name.
void copy_head(const std::string& from, const std::string& to, size_t limit = std::string::npos) {
  std::string data = read_file(from);
  ASSERT_FALSE(data.empty()) << from;
  write_file(to, data.substr(0, limit));
}

// A small tree of real content: text, binary, an empty file and empty and
// nested directories.
void make_tree(const TempDir& t, size_t limit) {
  copy_head(kText, t / "in/tree/docs/gpl.txt", limit);
  copy_head(kBinary, t / "in/tree/bin/ls", limit);
  copy_head(kFiles + "apache.txt", t / "in/tree/docs/deep/er/apache", limit);
  write_file(t / "in/tree/empty", "");
  fs::create_directories(t / "in/tree/nothing/here");
}

void expect_same_tree(const std::string& a, const std::string& b) {
  std::vector<std::string> files;
  for (auto& e : fs::recursive_directory_iterator(a))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), a).string());
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files) EXPECT_EQ(read_file(a + "/" + f), read_file(b + "/" + f)) << f;
}

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, RealFilesAndTree) {
  int level = GetParam();
  // The modelling levels code some ten KB per second: keep their inputs small
  // (real files cut to their first bytes), whole files at level 0.
  size_t limit = level == 0 ? std::string::npos : level == 1 ? 40000 : level == 5 ? 8000 : 5000;
  TempDir t;
  copy_head(kText, t / "in/gpl.txt", limit);
  copy_head(kBinary, t / "in/ls", limit);
  make_tree(t, limit);
  std::string opt = "-" + std::to_string(level);
  RunResult c = run_zorvel(t / "in", {opt, "../arc", "gpl.txt", "ls", "tree"});
  // Directories are not archived: the empty one is left out, and says so.
  ASSERT_EQ(c.status, 1) << c.out << c.err;
  EXPECT_EQ(c.err, "tree/nothing/here: empty directory, left out\n");
  EXPECT_TRUE(contains(c.out, "Creating archive ../arc.zorvel with 6 file(s)...\n"));
  RunResult x = run_zorvel(t.path(), {"-d", "arc.zorvel", "out"});
  ASSERT_EQ(x.status, 0) << x.out << x.err;
  EXPECT_TRUE(contains(x.out, "Extracting 6 file(s) from arc.zorvel -" + std::to_string(level) + "\n"));
  expect_same_tree(t / "in", t / "out");
  EXPECT_TRUE(fs::is_regular_file(t / "out/tree/empty"));
  EXPECT_FALSE(fs::exists(t / "out/tree/nothing"));  // directories are not archived
  // Extracting again compares every file with the copies on disk (not at
  // level 8, whose tables cost most to build).
  if (level == 8) return;
  RunResult again = run_zorvel(t.path(), {"arc.zorvel", "out"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_TRUE(contains(again.out, "Comparing out/ls "));
  EXPECT_TRUE(contains(again.out, "identical\n"));
  EXPECT_FALSE(contains(again.out, "differ"));
}

INSTANTIATE_TEST_SUITE_P(Levels, RoundTrip, ::testing::Values(0, 1, 5, 8));

TEST(ArchiveBytes, LevelZeroFilesAreHeaderAndPlainBlocks) {
  TempDir t;
  write_file(t / "d/a.txt", "abc");
  write_file(t / "d/b", "");
  RunOptions terminal;
  terminal.terminal_out = true;
  RunResult c = run_zorvel(t.path(), {"-0", "arc", "d"}, terminal);
  ASSERT_EQ(c.status, 0) << c.err;
  std::string expected =
      std::string("zorvel -0\r\n3\td/a.txt\r\n0\td/b\r\n\x1a") + std::string("\x00\x00\x00\x00\x03", 5) + "abc";
  EXPECT_EQ(read_file(t / "arc.zorvel"), expected);
  EXPECT_TRUE(contains(c.out, "Creating archive arc.zorvel with 2 file(s)...\n"));
  EXPECT_TRUE(contains(c.out,
                       "\n1/2  Filename: d/a.txt (3 bytes)\nBlock segmentation:\n"
                       " 0           | default   |         3 bytes [0 - 2]\n"
                       "Compressed from 3 to 8 bytes.\n"));
  EXPECT_TRUE(contains(c.out, "\n2/2  Filename: d/b (0 bytes)\nBlock segmentation:\nCompressed from 0 to 0 bytes.\n"));
  EXPECT_TRUE(contains(c.out, "\nTotal 3 bytes compressed to 38 bytes.\n"));
  EXPECT_TRUE(contains(c.out, "Time "));
  // The progress figure: 0.00 at the first byte, right-aligned in six
  // characters, backed over, and the "Compressing... " backed over after it.
  EXPECT_TRUE(contains(c.raw_out, "[0 - 2]\nCompressing...   0.00%" + std::string(7 + 15, '\b') + "Compressed from 3"));
}

// Into a file or pipe only the result lines: no percentages, backspaces or
// "Compressing... ", compressing or extracting; a terminal gets the display.
TEST(Progress, ShownOnlyOnATerminal) {
  TempDir t;
  write_file(t / "in/gpl", read_file(kText));
  const std::string size = std::to_string(read_file(kText).size());
  for (bool terminal : {false, true}) {
    RunOptions o;
    o.terminal_out = terminal;
    fs::remove_all(t / "out");
    RunResult c = run_zorvel(t / "in", {"-0", "../arc", "gpl"}, o);
    RunResult x = run_zorvel(t.path(), {"arc.zorvel", "out"}, o);
    ASSERT_EQ(c.status, 0) << c.err;
    ASSERT_EQ(x.status, 0) << x.err;
    for (const RunResult* r : {&c, &x}) {
      EXPECT_EQ(r->raw_out.find('\b') != std::string::npos, terminal) << terminal << r->raw_out;
      EXPECT_EQ(contains(r->raw_out, "%"), terminal) << terminal;
      EXPECT_EQ(r->raw_out == r->out, !terminal) << terminal;
    }
    EXPECT_EQ(contains(c.raw_out, "Compressing... "), terminal) << terminal;
    // Level 0: one "default" block, its 5-byte header and the bytes.
    EXPECT_TRUE(contains(c.out, "Compressed from " + size + " to " + std::to_string(std::stol(size) + 5) + " bytes.\n"))
        << c.out;
    EXPECT_TRUE(contains(x.out, "Extracting out/gpl " + size + " -> done   \n")) << x.out;
  }
}

TEST(ArchiveBytes, LevelZeroSingleFileNamedByItsArgument) {
  TempDir t;
  write_file(t / "x/notes.txt", "hello\n");
  RunResult c = run_zorvel(t / "x", {"-0", "../x/notes.txt"});
  ASSERT_EQ(c.status, 0) << c.err;
  // An argument naming a file stores its bare name.
  EXPECT_EQ(read_file(t / "x/notes.txt.zorvel"),
            std::string("zorvel -0\r\n6\tnotes.txt\r\n\x1a\x00\x00\x00\x00\x06hello\n", 36));
}

TEST(ArchiveBytes, LevelFiveEmptyFileIsHeaderAndOneZeroByte) {
  TempDir t;
  write_file(t / "e", "");
  RunResult c = run_zorvel(t.path(), {"-5", "e"});
  ASSERT_EQ(c.status, 0) << c.err;
  // No bit is coded, so the stream is the flush byte alone.
  EXPECT_EQ(read_file(t / "e.zorvel"), std::string("zorvel -5\r\n0\te\r\n\x1a\x00", 18));
  RunResult x = run_zorvel(t.path(), {"-d", "e.zorvel", "out"});
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_TRUE(contains(x.out, "Extracting out/e 0 -> done   \n"));
  EXPECT_EQ(read_file(t / "out/e"), "");
}

}  // namespace

namespace {

// One file of a typed round trip: a test data file and what its section of
// the block table must show.
struct TypedFile {
  const char* path;        // under tests/data
  const char* block;       // a table line of this block type
  const char* extra = "";  // and this text on it (the audio format), when given
};

struct TypedCase {
  const char* name;
  int level;
  std::vector<TypedFile> files;
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

// The section of the compression report for one file, from its "Filename:"
// line to the next.
std::string section_of(const std::string& out, const std::string& name) {
  const size_t at = out.find("Filename: " + name + " ");
  if (at == std::string::npos) return "";
  const size_t end = out.find("Filename: ", at + 10);
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Files of every typed block through the program, several in one archive so
// that later blocks of a type meet the state the earlier ones left: each
// file's data must become a block of its type (so that its model or
// transform really ran, and a transform passed its check), and extraction
// must give back every byte. Each row runs in its own process, as the
// models are sized by the first level.
class TypedRoundTrip : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedRoundTrip, EachFileBecomesItsBlockAndComesBackExactly) {
  const TypedCase& c = GetParam();
  TempDir t;
  std::vector<std::string> args = {"-" + std::to_string(c.level), "../arc"};
  for (const TypedFile& f : c.files) {
    const std::string name = fs::path(f.path).filename().string();
    copy_head(std::string(ZORVEL_TEST_DATA) + "/" + f.path, t / ("in/" + name));
    args.push_back(name);
  }
  RunResult r = run_zorvel(t / "in", args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "Transform fails")) << r.out;
  for (const TypedFile& f : c.files) {
    const std::string name = fs::path(f.path).filename().string();
    const std::string section = section_of(r.out, name);
    const size_t line = section.find("| " + std::string(f.block) + " ");
    ASSERT_NE(line, std::string::npos) << name << " has no " << f.block << " block:\n" << r.out;
    EXPECT_TRUE(contains(section.substr(line, section.find('\n', line) - line), f.extra))
        << name << " is not " << f.extra << ":\n"
        << section;
  }
  RunResult x = run_zorvel(t.path(), {"-d", "arc.zorvel", "out"});
  ASSERT_EQ(x.status, 0) << x.out << x.err;
  for (const TypedFile& f : c.files) {
    const std::string name = fs::path(f.path).filename().string();
    EXPECT_TRUE(read_file(t / ("out/" + name)) == read_file(t / ("in/" + name))) << name << " differs after extraction";
  }
}

const TypedFile kWav16Mono{"audio/speech_16_mono.wav", "audio", "(16b mono)"};
const TypedFile kWav16Stereo{"audio/speech_16_stereo.wav", "audio", "(16b stereo)"};
const TypedFile kWav8Mono{"audio/speech_8_mono.wav", "audio", "(8b mono)"};
const TypedFile kWav8Stereo{"audio/speech_8_stereo.wav", "audio", "(8b stereo)"};
const TypedFile kAiff16Mono{"detect/mono16.aiff", "audio", "(16b mono)"};
const TypedFile kAiff16Stereo{"audio/speech_16_stereo.aiff", "audio", "(16b stereo)"};
const TypedFile kMod{"detect/module.mod", "audio", "(8b mono)"};
const TypedFile kS3m{"detect/module.s3m", "audio", "(8b mono)"};
const std::vector<TypedFile> kAudio = {kWav16Mono,  kWav16Stereo,  kWav8Mono, kWav8Stereo,
                                       kAiff16Mono, kAiff16Stereo, kMod,      kS3m};

// SGI keeps each colour plane as rows of x bytes: an "8b-image" block.
const std::vector<TypedFile> kBilevel = {
    {"images/mono.pbm", "1b-image"}, {"images/mono.bmp", "1b-image"}, {"images/mono.tif", "1b-image"}};
const std::vector<TypedFile> kGrey = {{"images/grey.pgm", "8b-image"}, {"images/grey.bmp", "8b-image"},
                                      {"images/grey.tif", "8b-image"}, {"images/grey.tga", "8b-image"},
                                      {"images/grey.sgi", "8b-image"}, {"images/rgb.sgi", "8b-image"}};
const std::vector<TypedFile> kColour = {{"images/rgb.ppm", "24b-image"},
                                        {"images/rgb.bmp", "24b-image"},
                                        {"images/rgb.tif", "24b-image"},
                                        {"images/rgb.tga", "24b-image"}};

std::vector<TypedFile> joined(std::initializer_list<std::vector<TypedFile>> parts) {
  std::vector<TypedFile> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const std::vector<TypedFile> kCd = {
    {"cd/isofs-m1-head.bin", "cd"}, {"cd/vcd-form1-form2.bin", "cd"}, {"cd/vcd-form2-subheaders.bin", "cd"}};
const std::vector<TypedFile> kCode = {{"files/code.bin", "exe"}, {"detect/x86.bin", "exe"}};
const std::vector<TypedFile> kPhotos = {{"jpeg/photo_420.jpg", "jpeg"},
                                        {"jpeg/photo_444.jpg", "jpeg"},
                                        {"jpeg/photo_422_rst.jpg", "jpeg"},
                                        {"jpeg/photo_gray.jpg", "jpeg"}};

INSTANTIATE_TEST_SUITE_P(
    Rows, TypedRoundTrip,
    ::testing::Values(TypedCase{"AudioLevel1", 1, kAudio}, TypedCase{"AudioLevel5", 5, kAudio},
                      // At level 8 the predictor solves at every sample: the smaller files.
                      TypedCase{"AudioLevel8", 8, {kWav8Mono, kWav8Stereo, kAiff16Mono, kMod, kS3m}},
                      TypedCase{"SixteenBitAudioLevel8", 8, {kWav16Stereo}},
                      TypedCase{"BilevelImagesLevel1", 1, kBilevel}, TypedCase{"GreyImagesLevel1", 1, kGrey},
                      TypedCase{"ColourImagesLevel1", 1, kColour},
                      TypedCase{"AllImagesLevel5", 5, joined({kBilevel, kGrey, kColour})},
                      TypedCase{"ImagesLevel8",
                                8,
                                {{"images/mono.pbm", "1b-image"},
                                 {"images/grey.pgm", "8b-image"},
                                 {"images/rgb.bmp", "24b-image"},
                                 {"images/rgb.ppm", "24b-image"}}},
                      TypedCase{"CdLevel0", 0, kCd}, TypedCase{"CdLevel1", 1, kCd},
                      TypedCase{"CdLevel5", 5, {{"cd/vcd-form1-form2.bin", "cd"}}}, TypedCase{"ExeLevel1", 1, kCode},
                      TypedCase{"ExeLevel5", 5, kCode}, TypedCase{"ExeLevel8", 8, {{"detect/x86.bin", "exe"}}},
                      TypedCase{"JpegLevel1", 1, kPhotos}),
    [](const ::testing::TestParamInfo<TypedCase>& i) { return std::string(i.param.name); });

}  // namespace
