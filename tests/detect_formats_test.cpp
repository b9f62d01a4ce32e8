// Real files of each recognised format, set inside surrounding text, cut into
// exactly the blocks their headers describe; near-misses stay "default".
#include <cstring>
#include <fstream>
#include <iterator>

#include "blocks/cd_codec.h"
#include "detect_support.h"

namespace {

const Bytes& text() {
  static const Bytes t = read_fixture("text.txt");
  return t;
}
Bytes prefix() { return Bytes(text().begin(), text().begin() + 1000); }
Bytes suffix() { return Bytes(text().begin() + 1000, text().end()); }

// Raw sectors made from the user data of a real ISO 9660 image, with
// consecutive addresses from 00:02:00 (the first sector of a disc's data).
Bytes cd_sectors(int kind, int count, int first_frame = 0) {
  const Bytes iso = read_fixture("iso_head.bin");
  Bytes out;
  int address = 0x000200 + first_frame;
  for (int s = 0; s < count; s++) {
    unsigned char sector[kCdSectorSize] = {};
    sector[12] = uint8_t(address >> 16);
    sector[13] = uint8_t(address >> 8);
    sector[14] = uint8_t(address);
    sector[15] = uint8_t(kind == 1 ? 1 : kind == 2 ? 2 : 3);
    const unsigned char subheader[4] = {0, 0, uint8_t(kind == 3 ? 0x20 : 0x08), 0};
    std::memcpy(sector + 16, subheader, 4);
    const int user = kind == 1 ? 16 : 24;
    const int size = kind == 3 ? 2324 : 2048;
    for (int k = 0; k < size; k++) sector[user + k] = iso[(size_t(s) * size + k) % iso.size()];
    cd_sector_rebuild(sector, -1, 0);
    out.insert(out.end(), sector, sector + kCdSectorSize);
    // next BCD frame address
    int f = (address & 0xF) + 10 * ((address >> 4) & 0xF) + 1;
    address = (address & 0xFFFF00) | ((f / 10) << 4 | f % 10);
  }
  return out;
}

struct HeaderCase {
  const char* fixture;
  int type;     // type of the data block
  long header;  // length of the "hdr" block
  long data;    // length of the data block
  int info;     // row bytes or AudioFormat
};

// Lengths follow from each format's own fields: 101 x 40 pixels, the sound
// files' sizes.
TEST(DetectFormats, HeadersOfRealFilesGiveHdrAndDataBlocks) {
  const long wav8 = long(read_fixture("mono8.wav").size());
  const long wav16 = long(read_fixture("stereo16.wav").size());
  const long aiff = long(read_fixture("mono16.aiff").size());
  const HeaderCase cases[] = {
      {"mono8.wav", 6, 44, wav8 - 44, 0},        {"stereo16.wav", 6, 44, wav16 - 44, 3},
      {"list8.wav", 6, 44 + 40, wav8 - 44, 0},  // LIST chunk of 32 bytes before "data"
      {"mono16.aiff", 6, 54, aiff - 54, 6},      {"module.mod", 6, 1084 + 2 * 1024, 3000, 4},
      {"module.s3m", 6, 352, 2504, 0},           {"bmp24.bmp", 5, 54, 304 * 40, 304},
      {"bmp8.bmp", 4, 54 + 1024, 104 * 40, 104}, {"bmp1.bmp", 3, 54 + 8, 16 * 40, 16},
      {"image.pbm", 3, 10, 13 * 40, 13},         {"image.pgm", 4, 14, 101 * 40, 101},  // "P5\n101 40\n255\n"
      {"image.ppm", 5, 14, 303 * 40, 303},       {"image.sgi", 4, 512, 101 * 40 * 3, 101},
      {"rgb.tif", 5, 8, 303 * 40, 303},          {"grey.tif", 4, 8, 101 * 40, 101},
      {"bilevel.tif", 3, 8, 13 * 40, 13},        {"strips.tif", 4, 8, 101 * 40, 101},  // strip offsets held in an array
      {"rgb.tga", 5, 18, 303 * 40, 303},         {"grey.tga", 4, 18, 101 * 40, 101},
      {"mapped.tga", 4, 786, 101 * 40, 101},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    reset_pending();
    const Bytes file = read_fixture(c.fixture);
    // What follows the data (a TIFF's directory) joins the text after it.
    const long after = long(file.size()) - c.header - c.data;
    ASSERT_GE(after, 0) << "fixture layout";
    EXPECT_EQ(cut_blocks(concat({prefix(), file, suffix()})),
              laid_out({{0, 1000}, {2, c.header}, {c.type, c.data, c.info}, {0, after + long(suffix().size())}}));
  }
}

TEST(DetectFormats, JpegAndCdRunsOfRealContent) {
  const Bytes jpeg = read_fixture("baseline.jpg");
  EXPECT_EQ(cut_blocks(concat({prefix(), jpeg, suffix()})),
            laid_out({{0, 1000}, {1, long(jpeg.size())}, {0, long(suffix().size())}}));
  for (int kind = 1; kind <= 3; kind++) {
    SCOPED_TRACE(kind);
    const Bytes run = cd_sectors(kind, 6);
    EXPECT_EQ(cut_blocks(concat({prefix(), run, suffix()})),
              laid_out({{0, 1000}, {8, long(run.size()), kind}, {0, long(suffix().size())}}));
  }
}

// The text section of a real program: one "exe" block that starts at most a
// few calls into it and ends near its end.
TEST(DetectFormats, X86CodeOfARealProgram) {
  const Bytes code = read_fixture("x86.bin");
  Bytes tail(20000, 0);
  for (size_t k = 0; k < tail.size(); k++) tail[k] = text()[k % text().size()];
  const auto blocks = cut_blocks(concat({prefix(), code, tail}));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].type, 0);
  EXPECT_EQ(blocks[1].type, 7);
  EXPECT_EQ(blocks[2].type, 0);
  EXPECT_GE(blocks[1].begin, 1000 - 1);  // one byte before the first opcode
  EXPECT_LT(blocks[1].begin, 1000 + 2048);
  const long end = blocks[1].begin + blocks[1].length;
  EXPECT_GT(end, 1000 + long(code.size()) - 2048);
  EXPECT_LE(end, 1000 + long(code.size()));
}

struct Patch {
  size_t offset;
  std::vector<unsigned char> bytes;
};
struct NearMiss {
  const char* what;
  const char* fixture;
  std::vector<Patch> patches;
};

TEST(DetectFormats, NearMissesStayDefault) {
  const NearMiss cases[] = {
      {"progressive JPEG", "progressive.jpg", {}},
      {"AIFF-C", "mono16.aifc", {}},
      {"RLE BMP", "bmp8_rle.bmp", {}},
      {"RLE SGI", "image_rle.sgi", {}},
      {"big-endian TIFF", "rgb_be.tif", {}},
      {"RLE TGA", "rgb_rle.tga", {}},
      {"plain PGM", "plain.pgm", {}},
      {"WAV with an 18-byte format chunk", "mono8.wav", {{16, {18}}}},
      {"WAV data not whole frames", "stereo16.wav", {{40, {0x7F}}}},
      {"WAV data longer than the RIFF size allows", "mono8.wav", {{4, {0x10, 0x00}}}},
      {"MOD naming pattern 64", "module.mod", {{952 + 10, {64}}}},
      {"S3M with a 16-bit sample", "module.s3m", {{192 + 31, {4}}}},
      {"PGM with a line feed after the width", "image.pgm", {{6, {'\n'}}}},
      {"PGM with maxval 256", "image.pgm", {{10, {'2', '5', '6'}}}},
      {"TGA whose origin is not 0", "rgb.tga", {{10, {1}}}},
      {"TGA of 16-bit pixels", "rgb.tga", {{16, {16}}}},
      {"SGI of 2 bytes per channel", "image.sgi", {{3, {2}}}},
      {"BMP with a 108-byte information header", "bmp24.bmp", {{14, {108}}}},
      {"BMP of 4 bits per pixel", "bmp8.bmp", {{28, {4}}}},
      {"TIFF with LZW compression", "rgb.tif", {}},                      // patched below
      {"JPEG whose SOS is too far from its frame", "baseline.jpg", {}},  // built below
  };
  for (const NearMiss& c : cases) {
    SCOPED_TRACE(c.what);
    reset_pending();
    Bytes file = read_fixture(c.fixture);
    for (const Patch& p : c.patches)
      for (size_t k = 0; k < p.bytes.size(); k++) file[p.offset + k] = p.bytes[k];
    if (std::string(c.what) == "TIFF with LZW compression") {
      // Find the compression entry (tag 259) of the first directory.
      const size_t ifd = file[4] | file[5] << 8 | file[6] << 16 | size_t(file[7]) << 24;
      const int entries = file[ifd] | file[ifd + 1] << 8;
      for (int k = 0; k < entries; k++) {
        unsigned char* e = &file[ifd + 2 + 12 * k];
        if ((e[0] | e[1] << 8) == 259) e[8] = 5;
      }
    }
    if (std::string(c.what) == "JPEG whose SOS is too far from its frame") {
      // A comment segment of 4100 bytes between the frame and the scan.
      size_t sos = 0;
      for (size_t k = 2; k + 1 < file.size(); k++)
        if (file[k] == 0xFF && file[k + 1] == 0xDA) {
          sos = k;
          break;
        }
      ASSERT_GT(sos, 0u);
      Bytes comment = {0xFF, 0xFE, 0x10, 0x04};
      comment.resize(4 + 0x1002, 'c');
      file.insert(file.begin() + long(sos), comment.begin(), comment.end());
    }
    const Bytes all = concat({prefix(), file, suffix()});
    EXPECT_EQ(cut_blocks(all), laid_out({{0, long(all.size())}}));
  }
  // A CD run whose sectors all carry one wrong parity byte.
  Bytes run = cd_sectors(1, 4);
  for (int s = 0; s < 4; s++) run[size_t(s) * kCdSectorSize + 2100] ^= 1;
  const Bytes all = concat({prefix(), run, suffix()});
  EXPECT_EQ(cut_blocks(all), laid_out({{0, long(all.size())}}));
}

}  // namespace

namespace {

// Real raw images (libcdio's mode 1 test image, Video CD sectors of
// vcdimager): a run ends where the kind changes, or one sector after a
// sub-header change; the expected cuts are worked out from the sectors' own
// mode bytes and sub-headers.
TEST(DetectFormats, CdRunsOfRealImages) {
  for (const char* name : {"isofs-m1-head.bin", "vcd-form1-form2.bin", "vcd-form2-subheaders.bin"}) {
    SCOPED_TRACE(name);
    std::ifstream f(std::string(ZORVEL_TEST_DATA) + "/cd/" + name, std::ios::binary);
    const Bytes image(std::istreambuf_iterator<char>(f), {});
    const int count = int(image.size() / kCdSectorSize);
    auto kind_of = [&](int s) {
      Bytes sector(image.begin() + long(s) * kCdSectorSize, image.begin() + long(s + 1) * kCdSectorSize);
      return cd_sector_rebuild(sector.data(), -1, 1);
    };
    auto subheader = [&](int s) {
      return Bytes(&image[size_t(s) * kCdSectorSize + 16], &image[size_t(s) * kCdSectorSize + 20]);
    };
    std::vector<Block> expected;
    for (int first = 0; first < count;) {
      const int kind = kind_of(first);
      int end = first + 1;
      while (end < count && kind_of(end) == kind) {
        end++;
        if (kind != 1 && subheader(end - 1) != subheader(end - 2)) break;
      }
      expected.push_back({8, long(first) * kCdSectorSize, long(end - first) * kCdSectorSize, kind});
      first = end;
    }
    EXPECT_EQ(cut_blocks(image), expected);
  }
}

}  // namespace
