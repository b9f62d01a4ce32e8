// What the segmentation driver stores for transformed blocks, read back from
// a level-0 archive (whose coded stream is the block bytes themselves): an
// "exe" block's begin field is the block's position in the stream being cut
// into blocks (the file, or the transformed data of the enclosing "cd" block),
// a "24b-image" block carries its row length as info, a "cd" header carries
// the transformed length and no info. All of this still round-trips when it
// is wrong, because the decoder takes begin from the payload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "blocks/block_format.h"
#include "blocks/exe_transform.h"
#include "tests/mode1_sectors.h"
#include "tests/program_runner.h"

namespace {

constexpr int kSector = kCdSectorSize;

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

TEST(TransformedPayloads, BeginInfoAndLengthsAsStored) {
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
