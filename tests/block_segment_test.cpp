// The segmentation driver: the block table of a file that holds text, raw CD
// sectors and a 24-bit BMP, the nested "cd" block names down to the deepest
// level, round trips with the transforms proved and undone, the block
// headers and payloads it stores, and decoding in skip and compare mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "blocks/block_format.h"
#include "blocks/exe_transform.h"
#include "blocks/segment.h"
#include "core/coding_state.h"
#include "tests/mode1_sectors.h"
#include "tests/program_runner.h"
#include "tests/transform_test_util.h"

namespace {

std::string data_file(const std::string& name) { return read_file(std::string(ZORVEL_TEST_DATA) + "/" + name); }

class Segments : public ::testing::TestWithParam<int> {};

TEST_P(Segments, NestedCdBlocksAndTransformedImage) {
  TempDir t;
  std::string mix = read_file(std::string(ZORVEL_TEST_DATA) + "/files/prose.txt").substr(0, 1000) +
                    data_file("cd/vcd-form1-form2.bin") + data_file("detect/bmp24.bmp");
  ASSERT_EQ(mix.size(), 1000u + 94080u + 12214u);
  write_file(t / "mix.bin", mix);
  RunResult c = run_zorvel(t.path(), {"-" + std::to_string(GetParam()), "mix.bin"});
  ASSERT_EQ(c.status, 0) << c.err;
  // Nested blocks are named after the enclosing block; each level counts
  // its own blocks from 0.
  EXPECT_TRUE(contains(c.out,
                       "Block segmentation:\n"
                       " 0           | default   |      1000 bytes [0 - 999]\n"
                       " 1           | cd        |     18816 bytes [1000 - 19815] (m2/f1)\n"
                       " 1-0         | default   |     16398 bytes [0 - 16397]\n"
                       " 2           | cd        |     75264 bytes [19816 - 95079] (m2/f2)\n"
                       " 2-0         | default   |     74382 bytes [0 - 74381]\n"
                       " 3           | hdr       |        54 bytes [95080 - 95133]\n"
                       " 4           | 24b-image |     12160 bytes [95134 - 107293] (width: 304)\n"
                       "Compressed from 107294 to "))
      << c.out;
  EXPECT_FALSE(contains(c.out, "Transform fails"));
  RunResult x = run_zorvel(t.path(), {"mix.bin.zorvel", "out"});
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(read_file(t / "out/mix.bin"), mix);
  // Compare mode through the inverse transforms: a byte changed inside the
  // second "cd" block and one inside the image.
  std::string changed = mix;
  changed[50000] ^= 1;
  changed[100000] ^= 1;
  write_file(t / "cmp/mix.bin", changed);
  RunResult d = run_zorvel(t.path(), {"mix.bin.zorvel", "cmp"});
  EXPECT_EQ(d.status, 1);
  EXPECT_TRUE(contains(d.out, "Comparing cmp/mix.bin 107294 -> differ at 50000\n")) << d.out;
  std::string image_only = mix;
  image_only[100000] ^= 1;
  write_file(t / "cmp2/mix.bin", image_only);
  RunResult e = run_zorvel(t.path(), {"mix.bin.zorvel", "cmp2"});
  EXPECT_TRUE(contains(e.out, "Comparing cmp2/mix.bin 107294 -> differ at 100000\n")) << e.out;
}

// A data block that the detector lets run past the end of the segment is
// cut to one "default" byte, and detection resumes after it; one that ends
// exactly at the end stays whole.
TEST_P(Segments, ADataBlockPastTheEndBecomesOneDefaultByte) {
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int k = 0; k < n; k++) s += char(v >> (8 * k));
    return s;
  };
  const uint32_t data = 3000;
  const std::string wav = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) +
                          le(8000, 4) + le(1, 2) + le(8, 2) + "data" + le(data, 4);
  std::string samples;
  for (uint32_t k = 0; k < data; k++) samples += char(0x40 + k % 64);
  const std::string text = read_file(std::string(ZORVEL_TEST_DATA) + "/files/prose.txt").substr(0, 1000);
  const struct Case {
    size_t missing;  // sample bytes the file lacks
    const char* table;
  } cases[] = {
      {0,
       " 0           | default   |      1000 bytes [0 - 999]\n"
       " 1           | hdr       |        44 bytes [1000 - 1043]\n"
       " 2           | audio     |      3000 bytes [1044 - 4043] (8b mono)\n"
       "Compressed from 4044 to "},
      {1,
       " 0           | default   |      1000 bytes [0 - 999]\n"
       " 1           | hdr       |        44 bytes [1000 - 1043]\n"
       " 2           | default   |         1 bytes [1044 - 1044]\n"
       " 3           | default   |      2998 bytes [1045 - 4042]\n"
       "Compressed from 4043 to "},
  };
  for (const Case& c : cases) {
    TempDir t;
    const std::string file = text + wav + samples.substr(0, data - c.missing);
    write_file(t / "a.bin", file);
    RunResult r = run_zorvel(t.path(), {"-" + std::to_string(GetParam()), "a.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, std::string("Block segmentation:\n") + c.table)) << r.out;
    RunResult x = run_zorvel(t.path(), {"a.bin.zorvel", "out"});
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(read_file(t / "out/a.bin"), file);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, Segments, ::testing::Values(0, 1));

// "cd" blocks inside "cd" blocks: raw mode 1 sectors whose user data, read in
// a row, are again raw sectors, wrapped six times. The transformed data of
// each level hold the next level's sectors after a 6-byte head, so the
// segmentation driver finds a "cd" run at every depth down to 4, and the
// sequence at depth 5 is a single "default" block without a table line,
// even though it too holds a sector run. Extraction decodes every level back.

constexpr int kSector = kCdSectorSize;

std::string nested_image() {
  std::mt19937 rng(2024);
  std::string data(3 * 2048, '\0');
  for (auto& c : data) c = char(rng() % 16);  // small values: no sync pattern
  for (int level = 0; level < 6; level++) data = wrap_in_mode1_sectors(data);
  return data;
}

class NestedCdSegments : public ::testing::TestWithParam<int> {};

TEST_P(NestedCdSegments, FiveLevelsOfCdBlocksThenOneDefaultBlock) {
  TempDir t;
  const std::string image = nested_image();
  write_file(t / "deep.bin", image);
  RunResult c = run_zorvel(t.path(), {"-" + std::to_string(GetParam()), "deep.bin"});
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_FALSE(contains(c.out, "Transform fails")) << c.out;
  // One "cd" run per depth 0..4, each level naming its blocks after the
  // enclosing one and counting from 0; the depth-5 sequence (the innermost
  // three sectors) gets no detection and no line.
  EXPECT_TRUE(contains(c.out,
                       "Block segmentation:\n"
                       " 0           | cd        |     21168 bytes [0 - 21167] (m1/f1)\n"
                       " 0-0         | default   |         6 bytes [0 - 5]\n"
                       " 0-1         | cd        |     16464 bytes [6 - 16469] (m1/f1)\n"
                       " 0-1-0       | default   |         6 bytes [0 - 5]\n"
                       " 0-1-1       | cd        |     14112 bytes [6 - 14117] (m1/f1)\n"
                       " 0-1-1-0     | default   |         6 bytes [0 - 5]\n"
                       " 0-1-1-1     | cd        |     11760 bytes [6 - 11765] (m1/f1)\n"
                       " 0-1-1-1-0   | default   |         6 bytes [0 - 5]\n"
                       " 0-1-1-1-1   | cd        |      9408 bytes [6 - 9413] (m1/f1)\n"
                       " 0-1-1-1-2   | default   |       832 bytes [9414 - 10245]\n"
                       " 0-1-1-2     | default   |       528 bytes [11766 - 12293]\n"
                       " 0-1-2       | default   |       224 bytes [14118 - 14341]\n"
                       " 0-2         | default   |      1968 bytes [16470 - 18437]\n"
                       "Compressed from 21168 to "))
      << c.out;

  RunResult x = run_zorvel(t.path(), {"deep.bin.zorvel", "out"});
  ASSERT_EQ(x.status, 0) << x.out << x.err;
  EXPECT_TRUE(read_file(t / "out/deep.bin") == image);
  // Compare mode through five inverse CD transforms: the user data byte
  // 100 of the third sector differs.
  std::string changed = image;
  changed[2 * kSector + 16 + 100] ^= 1;
  write_file(t / "cmp/deep.bin", changed);
  RunResult d = run_zorvel(t.path(), {"deep.bin.zorvel", "cmp"});
  EXPECT_EQ(d.status, 1) << d.out << d.err;
  EXPECT_TRUE(contains(d.out, "deep.bin 21168 -> differ at " + std::to_string(2 * kSector + 16 + 100) + "\n")) << d.out;
}

INSTANTIATE_TEST_SUITE_P(Levels, NestedCdSegments, ::testing::Values(0, 1));

// What the segmentation driver stores for transformed blocks, read back from
// a level-0 archive (whose coded stream is the block bytes themselves): an
// "exe" block's begin field is the block's position in the stream being cut
// into blocks (the file, or the transformed data of the enclosing "cd" block),
// a "24b-image" block carries its row length as info, a "cd" header carries
// the transformed length and no info. All of this still round-trips when it
// is wrong, because the decoder takes begin from the payload.

struct Block {
  int depth, type;
  unsigned length;
  long info;  // -1 when the header has none
  std::string payload;
};

unsigned be32(const std::string& s, size_t at) {
  return unsigned(static_cast<unsigned char>(s[at])) << 24 | unsigned(static_cast<unsigned char>(s[at + 1])) << 16 |
         unsigned(static_cast<unsigned char>(s[at + 2])) << 8 | unsigned(static_cast<unsigned char>(s[at + 3]));
}

// Parses a block sequence covering n bytes of plain (level-0) stream bytes,
// a "cd" block's nested sequence covering its length field.
void parse_sequence(const std::string& s, size_t& at, long n, int depth, std::vector<Block>& blocks) {
  long covered = 0;
  while (covered < n && at < s.size()) {
    Block b{depth, static_cast<unsigned char>(s[at]), be32(s, at + 1), -1, {}};
    at += 5;
    if (b.type >= 3 && b.type <= 6) {
      b.info = long(be32(s, at));
      at += 4;
    }
    if (b.type == 8) {
      blocks.push_back(b);
      size_t start = at;
      parse_sequence(s, at, long(b.length), depth + 1, blocks);
      covered += long(at - start);  // as stored; good enough to stay in step
      continue;
    }
    b.payload = s.substr(at, b.length);
    at += b.length;
    covered += long(b.type == 7 ? b.length - 4 : b.length);
    blocks.push_back(b);
  }
}

// Block table lines: name, type and first position.
struct Line {
  std::string name, type;
  long begin, end;
  std::string extra;
};
std::vector<Line> table(const std::string& out) {
  std::vector<Line> lines;
  std::regex re(R"( (\S+) +\| (\S+) +\| +\d+ bytes \[(\d+) - (\d+)\](.*))");
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it)
    lines.push_back({(*it)[1], (*it)[2], std::stol((*it)[3]), std::stol((*it)[4]), (*it)[5]});
  return lines;
}

std::string encode_exe_of(const std::string& data, int begin) {
  FILE* in = tmpfile();
  FILE* out = tmpfile();
  fwrite(data.data(), 1, data.size(), in);
  rewind(in);
  encode_exe(in, out, int(data.size()), begin);
  rewind(out);
  std::string s;
  for (int c; (c = getc(out)) != EOF;) s += char(c);
  fclose(in);
  fclose(out);
  return s;
}

}  // namespace

TEST(SegmentPayloads, BeginInfoAndLengthsAsStored) {
  const std::string code = read_file(std::string(ZORVEL_TEST_DATA) + "/files/code.bin").substr(0, 30000);
  const std::string text = read_file(std::string(ZORVEL_TEST_DATA) + "/files/prose.txt").substr(0, 1000);
  // An exe block at file position 1000, then a "cd" run whose user data hold
  // text and x86 code again, then a 24-bit BMP.
  const std::string inner = text.substr(0, 300) + code;
  const std::string image = read_file(std::string(ZORVEL_TEST_DATA) + "/detect/bmp24.bmp");
  const std::string file = text + code + wrap_in_mode1_sectors(inner) + image;

  TempDir t;
  write_file(t / "f.bin", file);
  RunResult c = run_zorvel(t.path(), {"-0", "f.bin"});
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  ASSERT_FALSE(contains(c.out, "Transform fails")) << c.out;
  const std::string archive = read_file(t / "f.bin.zorvel");
  size_t at = archive.find('\x1a');
  ASSERT_NE(at, std::string::npos);
  at++;
  std::vector<Block> blocks;
  parse_sequence(archive, at, long(file.size()), 0, blocks);
  EXPECT_EQ(at, archive.size()) << "the block sequence covers the whole stream";

  // Table lines and stored blocks come in the same order (no line at depth 5,
  // which this file does not reach).
  std::vector<Line> lines = table(c.out);
  ASSERT_EQ(lines.size(), blocks.size()) << c.out;
  int exe_blocks = 0, nested_exe = 0, images = 0, cds = 0;
  for (size_t k = 0; k < blocks.size(); k++) {
    const Block& b = blocks[k];
    const Line& l = lines[k];
    SCOPED_TRACE(l.name);
    ASSERT_LT(b.type, 9);
    EXPECT_EQ(l.type, block_type_names[b.type]);
    EXPECT_EQ(b.depth, int(std::count(l.name.begin(), l.name.end(), '-')));
    if (b.type == 7) {
      exe_blocks++;
      nested_exe += b.depth > 0;
      ASSERT_EQ(b.length, unsigned(l.end - l.begin + 1) + 4);
      EXPECT_EQ(long(be32(b.payload, 0)), l.begin) << "begin is the block's position in its stream";
      // At top level: the block's own bytes, transformed with that begin.
      if (b.depth == 0) {
        EXPECT_TRUE(b.payload == encode_exe_of(file.substr(size_t(l.begin), b.length - 4), int(l.begin)));
      }
    }
    if (b.type == 5) {
      images++;
      EXPECT_EQ(" (width: " + std::to_string(b.info) + ")", l.extra);
      EXPECT_EQ(b.info, 304);
      EXPECT_EQ(b.length, unsigned(l.end - l.begin + 1));
      // The first triple as stored: x1, x1 - x2, x1 - x0.
      const unsigned char* x = reinterpret_cast<const unsigned char*>(file.data()) + l.begin;
      EXPECT_EQ(static_cast<unsigned char>(b.payload[0]), x[1]);
      EXPECT_EQ(static_cast<unsigned char>(b.payload[1]), static_cast<unsigned char>(x[1] - x[2]));
      EXPECT_EQ(static_cast<unsigned char>(b.payload[2]), static_cast<unsigned char>(x[1] - x[0]));
    }
    if (b.type == 8) {
      cds++;
      EXPECT_EQ(b.info, -1);
      const long sectors = (l.end - l.begin + 1) / kSector;
      EXPECT_EQ(b.length, unsigned(2 + 4 + 2048 * sectors + (l.end - l.begin + 1) % kSector));
    }
  }
  EXPECT_EQ(cds, 1) << c.out;
  EXPECT_EQ(images, 1) << c.out;
  EXPECT_EQ(exe_blocks, 2) << c.out;
  EXPECT_EQ(nested_exe, 1) << c.out;

  // And the archive extracts to the file.
  RunResult x = run_zorvel(t.path(), {"f.bin.zorvel", "out"});
  ASSERT_EQ(x.status, 0) << x.out << x.err;
  EXPECT_TRUE(read_file(t / "out/f.bin") == file);
}

namespace {

// The extraction modes over transformed blocks, in process at level 0 (no
// model statics, so coding and decoding can share one process): a file of a
// raw block, an "exe", a "cd" and a "24b-image" block is cut and coded by the
// segmentation driver, then decoded in skip mode (the stream stays in step
// for the next file), and in compare mode with a difference in the first raw
// block (from there on nothing more of the file is read).

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Text, x86 code, a mode 1 sector run holding text and code, a 24-bit BMP.
std::string mixed_file() {
  const std::string code = read_file(std::string(ZORVEL_TEST_DATA) + "/files/code.bin").substr(0, 30000);
  const std::string text = read_file(std::string(ZORVEL_TEST_DATA) + "/files/prose.txt").substr(0, 1000);
  return text + code + wrap_in_mode1_sectors(text.substr(0, 300) + code) +
         read_file(std::string(ZORVEL_TEST_DATA) + "/detect/bmp24.bmp");
}

// The level-0 block sequences of the given files, one after another.
std::string coded(const std::vector<std::string>& files) {
  compression_level = 0;
  TempFile archive;
  {
    ArithmeticCoder coder(CoderMode::compress, archive.f);
    for (const std::string& f : files) {
      TempFile in(bytes_of(f));
      ByteString name("");
      compress_segment(in.f, int(f.size()), coder, name, 0, 0, 0);
    }
  }
  return text_of(archive.bytes());
}

}  // namespace

TEST(SegmentDecodeModes, SkipKeepsTheStreamInStepForTheNextFile) {
  const std::string first = mixed_file(), second = "the second file\n" + first.substr(900, 5000);
  const std::string stream = coded({first, second});
  ASSERT_GT(stream.size(), first.size() / 2);
  TempFile archive(bytes_of(stream)), out;
  ArithmeticCoder coder(CoderMode::decompress, archive.f);
  EXPECT_EQ(decompress_blocks(nullptr, int(first.size()), coder, ExtractMode::skip, 0, 0, 0), 0);
  EXPECT_EQ(decompress_blocks(out.f, int(second.size()), coder, ExtractMode::write, 0, 0, 0), 0);
  EXPECT_TRUE(text_of(out.bytes()) == second);
  EXPECT_TRUE(archive.at_end());
}

TEST(SegmentDecodeModes, CompareStopsReadingAfterARawDifference) {
  const std::string file = mixed_file();
  const std::string stream = coded({file, "next"});
  struct Case {
    const char* what;
    size_t at;   // byte changed in the existing file
    int result;  // 1-based position reported
    long read;   // bytes of the existing file read
  } cases[] = {
      // The raw block's difference switches to skip: no later block reads.
      {"raw block", 10, 11, 11},
      // Inside the exe block (position 1000 on) and in the image: reading
      // goes on to the end, the first difference counts.
      {"exe block", 1200, 1201, long(file.size())},
      {"cd block", 33000, 33001, long(file.size())},
      {"image", file.size() - 7, int(file.size()) - 6, long(file.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string changed = file;
    changed[c.at] ^= 1;
    TempFile archive(bytes_of(stream)), existing(bytes_of(changed)), out;
    ArithmeticCoder coder(CoderMode::decompress, archive.f);
    EXPECT_EQ(decompress_blocks(existing.f, int(file.size()), coder, ExtractMode::compare, 0, 0, 0), c.result);
    EXPECT_EQ(ftell(existing.f), c.read);
    // The next file's sequence decodes in step.
    decompress_blocks(out.f, 4, coder, ExtractMode::write, 0, 0, 0);
    EXPECT_EQ(text_of(out.bytes()), "next");
  }
}

// The table lines of audio and 1-bit image blocks with their parentheses, and
// the level-0 stream: each block header with its info exactly for types 3 to
// 6, then the plain payload; a "cd" header without info and its nested
// sequence right behind it.
TEST(BlockTable, AudioImageAndCdLinesAndTheirHeaders) {
  TempDir t;
  const char* const names[] = {"mono8.wav", "stereo16.wav", "bmp1.bmp", "mono16.aiff"};
  for (const char* n : names) write_file(t / n, data_file(std::string("detect/") + n));
  write_file(t / "vcd.bin", data_file("cd/vcd-form1-form2.bin"));
  RunResult c = run_zorvel(t.path(), {"-0", "arc", "mono8.wav", "stereo16.wav", "bmp1.bmp", "mono16.aiff", "vcd.bin"});
  ASSERT_EQ(c.status, 0) << c.err;
  const char* const table[] = {
      " 0           | hdr       |        44 bytes [0 - 43]\n"
      " 1           | audio     |      4000 bytes [44 - 4043] (8b mono)\n",
      " 0           | hdr       |        44 bytes [0 - 43]\n"
      " 1           | audio     |      9600 bytes [44 - 9643] (16b stereo)\n",
      " 0           | hdr       |        62 bytes [0 - 61]\n"
      " 1           | 1b-image  |       640 bytes [62 - 701] (width: 16)\n",
      // Big-endian 16-bit mono is AudioFormat 6, named by 6 modulo 4.
      " 0           | hdr       |        54 bytes [0 - 53]\n"
      " 1           | audio     |      6400 bytes [54 - 6453] (16b mono)\n",
      " 0           | cd        |     18816 bytes [0 - 18815] (m2/f1)\n"
      " 0-0         | default   |     16398 bytes [0 - 16397]\n"
      " 1           | cd        |     75264 bytes [18816 - 94079] (m2/f2)\n"
      " 1-0         | default   |     74382 bytes [0 - 74381]\n",
  };
  for (const char* lines : table) EXPECT_TRUE(contains(c.out, std::string("Block segmentation:\n") + lines)) << lines;

  std::string a = read_file(t / "arc.zorvel");
  size_t p = a.find('\x1a') + 1;
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(a[at])) << 24 | uint32_t(uint8_t(a[at + 1])) << 16 | uint32_t(uint8_t(a[at + 2])) << 8 |
           uint32_t(uint8_t(a[at + 3]));
  };
  // One block: its type, length, info (-1: none) and payload, taken from file
  // bytes [from, from + length).
  auto expect_block = [&](int type, uint32_t length, long info, const std::string& file, size_t from) {
    ASSERT_LT(p + 5, a.size());
    EXPECT_EQ(uint8_t(a[p]), type) << p;
    EXPECT_EQ(be32(p + 1), length) << p;
    p += 5;
    if (info >= 0) {
      EXPECT_EQ(be32(p), uint32_t(info)) << p;
      p += 4;
    }
    EXPECT_EQ(a.substr(p, length), file.substr(from, length)) << p;
    p += length;
  };
  const std::string m8 = data_file("detect/mono8.wav"), s16 = data_file("detect/stereo16.wav"),
                    b1 = data_file("detect/bmp1.bmp"), aiff = data_file("detect/mono16.aiff");
  expect_block(2, 44, -1, m8, 0);
  expect_block(6, 4000, 0, m8, 44);
  expect_block(2, 44, -1, s16, 0);
  expect_block(6, 9600, 3, s16, 44);
  expect_block(2, 62, -1, b1, 0);
  expect_block(3, 640, 16, b1, 62);
  expect_block(2, 54, -1, aiff, 0);
  expect_block(6, 6400, 6, aiff, 54);
  // "cd": type and length of the transformed data, no info; the nested
  // sequence is one "default" block of that length.
  for (uint32_t tlen : {16398u, 74382u}) {
    EXPECT_EQ(uint8_t(a[p]), 8);
    EXPECT_EQ(be32(p + 1), tlen);
    EXPECT_EQ(uint8_t(a[p + 5]), 0);
    EXPECT_EQ(be32(p + 6), tlen);
    p += 10 + tlen;
  }
  EXPECT_EQ(p, a.size());  // level 0: no final byte
}

// The percentage at every multiple of 4096 of the file, over the file's
// block total: transformed "cd" data count with their own length while they
// are compressed, and the nested sequences of extraction with the file's.
TEST(Progress, FiguresAcrossBlocksCompressingAndExtracting) {
  TempDir t;
  write_file(t / "s.wav", data_file("detect/stereo16.wav"));
  write_file(t / "vcd.bin", data_file("cd/vcd-form1-form2.bin"));
  RunOptions terminal;  // shown only there
  terminal.terminal_out = true;
  RunResult c = run_zorvel(t.path(), {"-0", "arc", "s.wav", "vcd.bin"}, terminal);
  ASSERT_EQ(c.status, 0) << c.err;
  const std::string b7(7, '\b'), b15(15, '\b');
  // 9644 bytes: the header at 0, the audio block holds 4096 and 8192.
  EXPECT_TRUE(contains(c.raw_out, "[0 - 43]\nCompressing...   0.00%" + b7 + b15 + " 1  "));
  EXPECT_TRUE(contains(c.raw_out, "(16b stereo)\nCompressing...  42.47%" + b7 + " 84.94%" + b7 + b15 + "Compressed"));
  // The first nested block: 16398 bytes of 16398 + 75264 still to come.
  EXPECT_TRUE(contains(c.raw_out, "[0 - 16397]\nCompressing...   0.00%" + b7 + "  4.47%" + b7 + "  8.94%" + b7));
  // The second starts at 18816 with 18816 + 74382 in all: 20480 first.
  EXPECT_TRUE(contains(c.raw_out, "[0 - 74381]\nCompressing...  21.97%" + b7 + " 26.37%" + b7));
  RunResult x = run_zorvel(t.path(), {"arc.zorvel", "out"}, terminal);
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_TRUE(
      contains(x.raw_out, "Extracting out/s.wav 9644 ->   0.00%" + b7 + " 42.47%" + b7 + " 84.94%" + b7 + "done   \n"));
  EXPECT_TRUE(contains(x.raw_out, "Extracting out/vcd.bin 94080 ->   0.00%" + b7 + "  4.35%" + b7 + "  8.71%" + b7 +
                                      " 13.06%" + b7 + " 17.41%" + b7 + " 21.77%" + b7));
  EXPECT_TRUE(contains(x.raw_out, " 95.78%" + b7 + "done   \n"));
}

namespace {

// An input that holds fewer bytes than its listed size: every missing byte is
// coded as 255 and counted, also when a detected header's data block is what
// runs past the end, so the file driver's message never understates it.

// Level-0 stream of compress_segment over `data` listed as `listed` bytes.
std::string segment(const std::string& data, int listed) {
  FILE* in = tmpfile();
  fwrite(data.data(), 1, data.size(), in);
  rewind(in);
  FILE* archive = tmpfile();
  {
    ArithmeticCoder coder(CoderMode::compress, archive);
    ByteString name;
    compress_segment(in, listed, coder, name, 0, 0, 0);
  }
  fclose(in);
  std::string out;
  rewind(archive);
  for (int c; (c = getc(archive)) != EOF;) out += char(c);
  fclose(archive);
  return out;
}

TEST(SegmentShortfall, MissingBytesInsideADetectedDataBlockAreCounted) {
  compression_level = 0;
  const std::string wav = read_file(std::string(ZORVEL_TEST_DATA) + "/detect/mono8.wav");
  ASSERT_EQ(wav.size(), 4044u);  // 44 header bytes, 4000 samples
  segment_input_shortfall = 0;
  // The header announces 4000 samples; 1500 of them are gone.
  std::string stream = segment(wav.substr(0, 2544), 4044);
  EXPECT_EQ(segment_input_shortfall, 1500);
  ASSERT_EQ(stream.size(), 5u + 44 + 9 + 4000);
  EXPECT_EQ(stream.substr(58, 2500), wav.substr(44, 2500));
  EXPECT_EQ(stream.substr(58 + 2500), std::string(1500, '\xff'));
}

TEST(SegmentShortfall, MissingTailAfterTheLastBlockIsCounted) {
  compression_level = 0;
  segment_input_shortfall = 0;
  std::string stream = segment("plain text", 25);
  EXPECT_EQ(segment_input_shortfall, 15);
  // Every byte of the listed size is in the sequence.
  int covered = 0;
  for (size_t p = 0; p < stream.size();) {
    int len = (uint8_t(stream[p + 1]) << 24) | (uint8_t(stream[p + 2]) << 16) | (uint8_t(stream[p + 3]) << 8) |
              uint8_t(stream[p + 4]);
    EXPECT_EQ(stream[p], 0);
    covered += len;
    p += 5 + size_t(len);
  }
  EXPECT_EQ(covered, 25);
  EXPECT_EQ(stream.substr(stream.size() - 15), std::string(15, '\xff'));
}

// Skip and compare modes through every transformed block type: a file of
// text, two "cd" runs, a 24-bit image and x86 code that is skipped or differs
// early still decodes by its full length, so the file after it comes out
// right; a difference inside the "exe" block is reported as a file offset.
class SegmentSkipAndCompare : public ::testing::TestWithParam<int> {};

TEST_P(SegmentSkipAndCompare, TransformedBlocksKeepTheStreamInStep) {
  TempDir t;
  const std::string mix = read_file(std::string(ZORVEL_TEST_DATA) + "/files/prose.txt").substr(0, 1000) +
                          data_file("cd/vcd-form1-form2.bin") + data_file("detect/bmp24.bmp") +
                          data_file("detect/x86.bin");
  write_file(t / "src/mix.bin", mix);
  write_file(t / "src/after.txt", "after\n");
  RunResult c = run_zorvel(t / "src", {"-" + std::to_string(GetParam()), "../arc", "mix.bin", "after.txt"});
  ASSERT_EQ(c.status, 0) << c.err;
  for (const char* type : {"| cd        |", "| 24b-image |", "| exe       |"})
    ASSERT_TRUE(contains(c.out, type)) << type << c.out;
  const std::string size = std::to_string(mix.size());

  // No file can be made where a directory stands: skipped, and the next file
  // extracts exactly.
  fs::create_directories(t / "out/mix.bin");
  RunResult s = run_zorvel(t.path(), {"arc.zorvel", "out"});
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(contains(s.out, "Skipping out/mix.bin " + size + " -> done   \nExtracting out/after.txt 6 -> done   \n"))
      << s.out;
  EXPECT_EQ(read_file(t / "out/after.txt"), "after\n");

  // A difference in the first raw block turns the rest of the file into skip
  // mode; one inside the "exe" block is its offset in the file.
  struct Case {
    std::vector<size_t> flips;
    size_t reported;
  };
  const size_t exe_start = mix.size() - data_file("detect/x86.bin").size();
  const Case cases[] = {{{10, 50000, 100000, exe_start + 100}, 10},
                        {{exe_start + 2702, mix.size() - 1}, exe_start + 2702}};
  for (const Case& k : cases) {
    std::string changed = mix;
    for (size_t at : k.flips) changed[at] ^= 0x40;
    fs::remove_all(t / "cmp");
    write_file(t / "cmp/mix.bin", changed);
    write_file(t / "cmp/after.txt", "after\n");
    RunResult d = run_zorvel(t.path(), {"arc.zorvel", "cmp"});
    EXPECT_EQ(d.status, 1);
    EXPECT_TRUE(contains(d.out, "Comparing cmp/mix.bin " + size + " -> differ at " + std::to_string(k.reported) +
                                    "\nComparing cmp/after.txt 6 -> identical\n"))
        << d.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, SegmentSkipAndCompare, ::testing::Values(0, 1));

}  // namespace
