// The fixtures of every detected format through the built program: the
// block table shows the detected blocks, and every file comes back exactly.
#include <cstring>

#include "blocks/cd_codec.h"
#include "detect_support.h"
#include "transform_test_util.h"

namespace {

const char* const kFixtures[] = {"mono8.wav",    "stereo16.wav",  "list8.wav",       "mono16.aiff", "mono16.aifc",
                                 "module.mod",   "module.s3m",    "bmp24.bmp",       "bmp8.bmp",    "bmp1.bmp",
                                 "bmp8_rle.bmp", "image.pbm",     "image.pgm",       "image.ppm",   "plain.pgm",
                                 "image.sgi",    "image_rle.sgi", "rgb.tif",         "grey.tif",    "bilevel.tif",
                                 "strips.tif",   "rgb_be.tif",    "rgb.tga",         "grey.tga",    "mapped.tga",
                                 "rgb_rle.tga",  "baseline.jpg",  "progressive.jpg", "x86.bin",     "text.txt"};

// Raw sectors around the user data of a real ISO 9660 image, consecutive
// addresses from 00:02:00.
Bytes raw_sectors(int kind, int count) {
  const Bytes iso = read_fixture("iso_head.bin");
  Bytes out;
  for (int s = 0; s < count; s++) {
    unsigned char b[kCdSectorSize] = {};
    b[13] = 0x02;
    b[14] = uint8_t((s / 10) << 4 | s % 10);
    b[15] = uint8_t(kind == 1 ? 1 : kind == 2 ? 2 : 3);
    b[18] = kind == 3 ? 0x20 : 0x08;
    const int size = kind == 3 ? 2324 : 2048;
    for (int k = 0; k < size; k++) b[(kind == 1 ? 16 : 24) + k] = iso[(size_t(s) * size + k) % iso.size()];
    cd_sector_rebuild(b, -1, 0);
    out.insert(out.end(), b, b + kCdSectorSize);
  }
  return out;
}

std::vector<std::pair<std::string, Bytes>> all_fixtures() {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const char* name : kFixtures) files.push_back({name, read_fixture(name)});
  const Bytes text = read_fixture("text.txt");
  files.push_back({"sectors.bin", concat({raw_sectors(1, 5), text, raw_sectors(2, 4), text, raw_sectors(3, 4)})});
  return files;
}

// All fixtures in one archive: a header's hand-over never leaks into the
// next file, and each detected format shows up in the table.
void check_level(int level) {
  const std::string log = program_round_trip(level, all_fixtures());
  // 20 headers: 6 sounds (wav x3, aiff, mod, s3m) and 14 images.
  EXPECT_EQ(block_lines(log, "hdr"), 20) << log;
  EXPECT_EQ(block_lines(log, "audio"), 6) << log;
  EXPECT_EQ(block_lines(log, "1b-image"), 3) << log;
  EXPECT_EQ(block_lines(log, "8b-image"), 7) << log;
  EXPECT_EQ(block_lines(log, "24b-image"), 4) << log;
  EXPECT_EQ(block_lines(log, "jpeg"), 1) << log;
  EXPECT_EQ(block_lines(log, "exe"), 1) << log;
  EXPECT_EQ(block_lines(log, "cd"), 3) << log;
  EXPECT_NE(log.find("(m1/f1)"), std::string::npos);
  EXPECT_NE(log.find("(m2/f1)"), std::string::npos);
  EXPECT_NE(log.find("(m2/f2)"), std::string::npos);
}

TEST(DetectProgram, FixturesRoundTripAtLevel0) { check_level(0); }
TEST(DetectProgram, FixturesRoundTripAtLevel1) { check_level(1); }
TEST(DetectProgram, FixturesRoundTripAtLevel5) { check_level(5); }

// The block table of an image inside text, line by line.
TEST(DetectProgram, BlockTableShowsTheCutOfAnEmbeddedImage) {
  const Bytes text = read_fixture("text.txt");
  const Bytes file = concat({Bytes(text.begin(), text.begin() + 1000), read_fixture("bmp8.bmp"), text});
  const std::string log = program_round_trip(0, {{"embedded.bin", file}});
  EXPECT_NE(log.find(" 0           | default   |      1000 bytes [0 - 999]\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" 1           | hdr       |      1078 bytes [1000 - 2077]\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" 2           | 8b-image  |      4160 bytes [2078 - 6237] (width: 104)\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(" 3           | default   |      3000 bytes [6238 - 9237]\n"), std::string::npos) << log;
}

// Crafted headers of every format: wrapped or negative fields, lengths past
// the end of the file, headers at the very end, expensive side reads. Each
// archive is made and restored exactly.
TEST(DetectProgram, CraftedHeadersRoundTrip) {
  std::vector<std::pair<std::string, Bytes>> files;
  auto add = [&](const char* name, Bytes b) { files.push_back({name, std::move(b)}); };
  auto le32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++) b[at + k] = uint8_t(v >> (8 * k));
  };
  Bytes wav = read_fixture("mono8.wav");
  add("wav_header_only.wav", Bytes(wav.begin(), wav.begin() + 44));  // its data length stays pending
  le32(wav, 40, 0x7FFFFFF0u);
  le32(wav, 4, 0x7FFFFFFFu);
  add("wav_huge.wav", wav);
  Bytes bmp = read_fixture("bmp24.bmp");
  le32(bmp, 22, 0x80000000u);  // height INT_MIN
  add("bmp_int_min.bmp", bmp);
  bmp = read_fixture("bmp24.bmp");
  le32(bmp, 10, 0x7FFFFFFFu);  // header far past the end
  add("bmp_far.bmp", bmp);
  Bytes tga = read_fixture("rgb.tga");
  tga[12] = tga[13] = tga[14] = tga[15] = 0xFF;  // 65535 x 65535
  add("tga_huge.tga", tga);
  Bytes sgi = read_fixture("image.sgi");
  sgi[6] = sgi[7] = sgi[8] = sgi[9] = 0xFF;
  add("sgi_wrap.sgi", sgi);
  Bytes tif = read_fixture("rgb.tif");
  add("tif_cut.tif", Bytes(tif.begin(), tif.begin() + 100));  // directory past the end
  Bytes mod = read_fixture("module.mod");
  add("mod_cut.mod", Bytes(mod.begin(), mod.begin() + 1500));
  Bytes s3m = read_fixture("module.s3m");
  s3m[34] = s3m[35] = 0xFF;  // 65535 instruments
  add("s3m_many.s3m", s3m);
  add("pgm_wide.pgm", [] {
    std::string s = "P5\n99999999999 40\n255\nabc";
    return Bytes(s.begin(), s.end());
  }());
  Bytes jpeg = read_fixture("baseline.jpg");
  add("jpeg_cut.jpg", Bytes(jpeg.begin(), jpeg.end() - 300));
  for (int level : {0, 1}) program_round_trip(level, files);
}

}  // namespace
