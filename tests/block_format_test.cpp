// Block coding in process at level 0, where the coded stream is the block
// bytes themselves: header layout, and the positions that compare mode
// reports.
#include <gtest/gtest.h>

#include <string>

#include "blocks/block_format.h"
#include "blocks/exe_transform.h"

namespace {

FILE* file_with(const std::string& data) {
  FILE* f = tmpfile();
  fwrite(data.data(), 1, data.size(), f);
  rewind(f);
  return f;
}

std::string contents(FILE* f) {
  std::string s;
  rewind(f);
  for (int c; (c = getc(f)) != EOF;) s += char(c);
  return s;
}

// Compares `stream` (a level-0 block sequence of n bytes) with `existing`.
int compare_with(const std::string& stream, int n, const std::string& existing, long* position = nullptr) {
  FILE* archive = file_with(stream);
  FILE* out = file_with(existing);
  ArithmeticCoder coder(CoderMode::decompress, archive);
  int diff = decompress_blocks(out, n, coder, ExtractMode::compare, 0, 0, 0);
  if (position) *position = ftell(out);
  fclose(out);
  fclose(archive);
  return diff;
}

std::string raw_block(const std::string& data) {
  std::string s(1, '\0');
  for (int sh = 24; sh >= 0; sh -= 8) s += char(data.size() >> sh);
  return s + data;
}

}  // namespace

TEST(EncodeBlock, InfoFieldOnlyWhenGiven) {
  compression_level = 0;
  FILE* archive = tmpfile();
  {
    ArithmeticCoder coder(CoderMode::compress, archive);
    FILE* in = file_with("xyz");
    encode_block(kImage8Block, in, 2, coder, 0, 0, 0x01020304);
    encode_block(kJpegBlock, in, 1, coder, 0, 0, -1);
    // A read past the end of the input codes 255.
    encode_block(kDefaultBlock, in, 1, coder, 0, 0, -1);
    fclose(in);
  }
  EXPECT_EQ(contents(archive), std::string("\x04\0\0\0\x02\x01\x02\x03\x04xy"
                                           "\x01\0\0\0\x01z"
                                           "\0\0\0\0\x01\xff",
                                           23));
  fclose(archive);
}

TEST(DecompressBlocks, FirstDifferenceInARawBlockAndNoReadsAfterIt) {
  compression_level = 0;
  std::string data = "abcdefghij";
  std::string stream = raw_block(data.substr(0, 6)) + raw_block(data.substr(6));
  std::string changed = data;
  changed[4] = 'E';
  long position = 0;
  EXPECT_EQ(compare_with(stream, 10, changed, &position), 5);
  EXPECT_EQ(position, 5);  // the rest is decoded without reading the file
  EXPECT_EQ(compare_with(stream, 10, data), 0);
  // A shorter file differs at the first position past its end.
  EXPECT_EQ(compare_with(stream, 10, data.substr(0, 7)), 8);
  EXPECT_EQ(compare_with(stream, 10, ""), 1);
  // An empty sequence reads nothing.
  FILE* archive = file_with("");
  ArithmeticCoder coder(CoderMode::decompress, archive);
  EXPECT_EQ(decompress_blocks(nullptr, 0, coder, ExtractMode::skip, 0, 0, 0), 0);
  EXPECT_EQ(ftell(archive), 0);
  fclose(archive);
}

TEST(DecompressBlocks, DifferenceInsideAnExeBlockIsAFilePosition) {
  compression_level = 0;
  std::string head(1000, 'h');
  std::string code;
  for (int i = 0; i < 300; i++) code += char(i % 5 == 0 ? 0xE8 : i * 37);
  FILE* in = file_with(code);
  FILE* tmp = tmpfile();
  encode_exe(in, tmp, int(code.size()), 1000);
  std::string payload = contents(tmp);
  fclose(tmp);
  fclose(in);
  ASSERT_EQ(payload.size(), code.size() + 4);
  std::string exe(1, '\x07');
  for (int sh = 24; sh >= 0; sh -= 8) exe += char(payload.size() >> sh);
  std::string stream = raw_block(head) + exe + payload + raw_block("tail");
  std::string file = head + code + "tail";
  int n = int(file.size());
  EXPECT_EQ(compare_with(stream, n, file), 0);
  std::string changed = file;
  changed[1004] ^= 1;
  changed[1200] ^= 1;
  changed[n - 1] ^= 1;  // later blocks keep reading but change nothing
  long position = 0;
  EXPECT_EQ(compare_with(stream, n, changed, &position), 1005);
  EXPECT_EQ(position, n);
}

// Every block decoder reads through read_block_byte: when extracting, the end
// of a level-0 archive stops the run at once; in compress mode (the transform
// check) the end of the alternate input is only -1.
TEST(ReadBlockByte, EndOfALevelZeroArchiveIsTruncation) {
  compression_level = 0;
  FILE* archive = file_with("ab");
  ArithmeticCoder dec(CoderMode::decompress, archive);
  EXPECT_EQ(read_block_byte(dec), 'a');
  EXPECT_EQ(read_block_byte(dec), 'b');
  try {
    read_block_byte(dec);
    ADD_FAILURE() << "no stop at the end of the archive";
  } catch (const StreamDamage& e) {
    EXPECT_STREQ(e.msg, "Archive truncated: the coded stream ends early");
  }
  fclose(archive);

  FILE* scratch = tmpfile();
  FILE* alt = file_with("c");
  ArithmeticCoder enc(CoderMode::compress, scratch);
  enc.set_alt_file(alt);
  EXPECT_EQ(read_block_byte(enc), 'c');
  EXPECT_EQ(read_block_byte(enc), -1);
  fclose(alt);
  fclose(scratch);
}

// The stream of the last file must end where the archive ends.
TEST(CheckStreamEnd, LevelZeroArchiveEndsAfterTheLastBlock) {
  compression_level = 0;
  for (const std::string& extra : {std::string(), std::string("x")}) {
    FILE* archive = file_with(raw_block("abc") + extra);
    ArithmeticCoder coder(CoderMode::decompress, archive);
    decompress_blocks(nullptr, 3, coder, ExtractMode::skip, 0, 0, 0);
    bool stopped = false;
    try {
      check_stream_end(coder);
    } catch (const StreamDamage& e) {
      stopped = true;
      EXPECT_STREQ(e.msg, "Archive damaged: the coded stream does not end where the archive ends");
    }
    EXPECT_EQ(stopped, !extra.empty());
    fclose(archive);
  }
}
