// The extraction modes over transformed blocks, in process at level 0 (no
// model statics, so coding and decoding can share one process): a file of a
// raw block, an "exe", a "cd" and a "24b-image" block is cut and coded by the
// segmentation driver, then decoded in skip mode (the stream stays in step
// for the next file), and in compare mode with a difference in the first raw
// block (from there on nothing more of the file is read).
#include <gtest/gtest.h>

#include <string>

#include "blocks/block_format.h"
#include "blocks/segment.h"
#include "core/coding_state.h"
#include "tests/mode1_sectors.h"
#include "tests/transform_test_util.h"

namespace {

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

TEST(TransformedModes, SkipKeepsTheStreamInStepForTheNextFile) {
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

TEST(TransformedModes, CompareStopsReadingAfterARawDifference) {
  const std::string file = mixed_file();
  const std::string stream = coded({file, "next"});
  struct Case {
    const char* what;
    size_t at;    // byte changed in the existing file
    int result;   // 1-based position reported
    long read;    // bytes of the existing file read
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
