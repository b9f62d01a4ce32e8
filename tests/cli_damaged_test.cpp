// Damaged and hostile archives through the program: no crash, no hang,
// status 2, nothing written outside the target, no partial output left.
#include <gtest/gtest.h>

#include <regex>

#include "core/coding_state.h"
#include "core/ring_buffer.h"
#include "step/arithmetic_coder.h"
#include "tests/program_runner.h"

namespace {

std::string be32(uint32_t x) { return std::string{char(x >> 24), char(x >> 16), char(x >> 8), char(x)}; }

const std::string kTruncated = "Archive truncated: the coded stream ends early\n";
const std::string kOverrun = "Archive truncated or damaged: the coded stream needs more bytes than the archive holds\n";
const std::string kEndDiffers =
    "Archive truncated or damaged: the coded stream does not end as the compressor ended it\n";
const std::string kBytesAfter = "Archive damaged: the coded stream does not end where the archive ends\n";
const std::string kOneBefore = "The 1 file(s) extracted before it may be wrong: the archive has no checksum\n";

// x86 code that is one "exe" block but for its first 4 bytes, then a 24-bit
// BMP that is a "hdr" and a "24b-image" block.
const char* const kTransformedFiles[] = {"detect/x86.bin", "images/rgb.bmp"};
const char* const kTransformedNames[] = {"x86.bin", "rgb.bmp"};

// Codes stream (block headers and payload bytes) at level in a child process,
// as a compressor does from a fresh start, and returns the coded stream.
std::string coded_stream(int level, const std::string& stream) {
  std::string path = fs::temp_directory_path() / ("zorvel-coded-" + std::to_string(getpid()));
  pid_t pid = fork();
  if (pid == 0) {
    compression_level = level;
    history.set_size(model_mem() * 8);
    FILE* f = fopen(path.c_str(), "wb");
    ArithmeticCoder coder(CoderMode::compress, f);
    for (char c : stream) coder.compress_byte(static_cast<unsigned char>(c));
    coder.flush();
    _exit(fclose(f) == 0 ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string coded = read_file(path);
  fs::remove(path);
  return coded;
}

struct Damaged : ::testing::Test {
  TempDir t;
  // Runs an extraction of archive bytes into out/ and checks the common rules.
  RunResult extract(const std::string& bytes) {
    write_file(t / "arc.zorvel", bytes);
    RunResult r = run_zorvel(t.path(), {"arc.zorvel", "out"});
    EXPECT_NE(r.status, -1) << "crashed or hung";
    return r;
  }
  // A real archive of a few KB of text at `level`.
  std::string real_archive(int level) {
    write_file(t / "src/gpl", read_file(std::string(ZORVEL_TEST_DATA) + "/files/prose.txt").substr(0, 6000));
    EXPECT_EQ(run_zorvel(t / "src", {"-" + std::to_string(level), "gpl"}).status, 0);
    return read_file(t / "src/gpl.zorvel");
  }
  // The archive of the x86 code and the BMP at level, made in src/; sets
  // header_end and, from the per-file lines, where each file's coded bytes
  // start in it.
  std::string transformed_archive(int level) {
    std::vector<std::string> args = {"-" + std::to_string(level), "fx"};
    for (size_t i = 0; i < 2; i++) {
      fs::create_directories(t / "src");
      fs::copy_file(std::string(ZORVEL_TEST_DATA) + "/" + kTransformedFiles[i],
                    t / ("src/" + std::string(kTransformedNames[i])), fs::copy_options::overwrite_existing);
      args.push_back(kTransformedNames[i]);
    }
    fs::remove(t / "src/fx.zorvel");
    RunResult r = run_zorvel(t / "src", args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string a = read_file(t / "src/fx.zorvel");
    header_end = a.find('\x1a') + 1;
    file_start.assign(1, header_end);
    std::regex per_file("Compressed from [0-9]+ to ([0-9]+) bytes");
    for (std::sregex_iterator m(r.out.begin(), r.out.end(), per_file), end; m != end; ++m)
      file_start.push_back(file_start.back() + std::stoul((*m)[1]));
    EXPECT_EQ(file_start.size(), 3u);
    return a;
  }
  // The extracted files of the transformed archive: each one present must be
  // its original. Returns how many are present.
  size_t originals_in_out() {
    size_t present = 0;
    for (size_t i = 0; i < 2; i++) {
      std::string path = t / ("out/" + std::string(kTransformedNames[i]));
      if (!fs::exists(path)) continue;
      present++;
      EXPECT_TRUE(read_file(path) == read_file(t / ("src/" + std::string(kTransformedNames[i])))) << path;
    }
    return present;
  }
  size_t header_end = 0;
  std::vector<size_t> file_start;
};

// Cuts inside the "exe" and the "24b-image" payload and at the very end, in
// both stream forms. The decoder stops at the first byte that is not there,
// removes the file in hand, and says that the file before it may be wrong.
TEST_F(Damaged, CutsInsideTransformedBlocksStop) {
  for (int level : {0, 1, 4}) {
    std::string a = transformed_archive(level);
    struct Cut {
      size_t keep;
      size_t files_before;
    };
    std::vector<Cut> cuts = {{(file_start[0] + file_start[1]) / 2, 0}, {(file_start[1] + file_start[2]) / 2, 1}};
    // At level 0 every byte of the stream is needed; above it see
    // TailCutsStopOrAreTheArchiveOfWhatTheyExtract.
    if (level == 0)
      for (size_t k = 1; k <= 3; k++) cuts.push_back({a.size() - k, 1});
    for (const Cut& c : cuts) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(c.keep) + " of " +
                   std::to_string(a.size()) + " bytes");
      RunResult r = extract(a.substr(0, c.keep));
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, (level == 0 ? kTruncated : kOverrun) + (c.files_before ? kOneBefore : ""));
      EXPECT_EQ(originals_in_out(), c.files_before);
      fs::remove_all(t / "out");
    }
  }
}

// Above level 0 the flush writes one byte and the decoder reads 0xFF beyond
// the end, so an archive cut by a few bytes often is itself the archive of
// slightly different files (the last bits decoded otherwise): nothing can
// tell it from one the compressor wrote. Every other cut is caught.
TEST_F(Damaged, TailCutsStopOrAreTheArchiveOfWhatTheyExtract) {
  int caught = 0;
  for (int level : {1, 4}) {
    std::string a = transformed_archive(level);
    for (size_t k = 1; k <= 3; k++) {
      SCOPED_TRACE("level " + std::to_string(level) + ", cut by " + std::to_string(k));
      std::string cut = a.substr(0, a.size() - k);
      RunResult r = extract(cut);
      if (r.status == 2) {
        caught++;
        EXPECT_TRUE(r.err == kOverrun + kOneBefore || r.err == kEndDiffers + kOneBefore) << r.err;
        EXPECT_EQ(originals_in_out(), 1u);
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        fs::remove_all(t / "again");
        fs::create_directories(t / "again");
        for (const char* name : kTransformedNames)
          fs::copy_file(t / ("out/" + std::string(name)), t / ("again/" + std::string(name)));
        std::vector<std::string> args = {"-" + std::to_string(level), "fx"};
        args.insert(args.end(), std::begin(kTransformedNames), std::end(kTransformedNames));
        EXPECT_EQ(run_zorvel(t / "again", args).status, 0);
        EXPECT_TRUE(read_file(t / "again/fx.zorvel") == cut);
      }
      fs::remove_all(t / "out");
    }
  }
  EXPECT_GT(caught, 0);
}

// One changed byte inside each transformed payload. The decoder may only see
// it in a later file (the format has no checksum): then the file before the
// stop stays, wrong, and the message says so. The file in hand is removed.
TEST_F(Damaged, ChangedBytesInsideTransformedBlocksStop) {
  for (int level : {1, 4}) {
    std::string a = transformed_archive(level);
    for (size_t file = 0; file < 2; file++) {
      std::string b = a;
      b[(file_start[file] + file_start[file + 1]) / 2] ^= 0x5A;
      SCOPED_TRACE("level " + std::to_string(level) + ", file " + std::to_string(file));
      RunResult r = extract(b);
      EXPECT_EQ(r.status, 2);
      EXPECT_TRUE(contains(r.err, "Archive damaged: ") || contains(r.err, "Archive truncated or damaged: ")) << r.err;
      bool first_left = fs::exists(t / "out/x86.bin");
      EXPECT_EQ(contains(r.err, kOneBefore), first_left) << r.err;
      EXPECT_FALSE(fs::exists(t / "out/rgb.bmp"));
      if (file == 1) {
        EXPECT_EQ(originals_in_out(), 1u);
      }
      fs::remove_all(t / "out");
    }
  }
}

// "exe" and "24b-image" blocks that claim close to 2^31 bytes over a stream of
// a few: the decoder stops as soon as it has read past the end (decoding the
// claimed length would take hours), at level 0 and above.
TEST_F(Damaged, HugeTransformedBlockLengthsStopAtOnce) {
  const uint32_t len = 0x7FFFFFF0;
  struct Case {
    std::string block;
    uint32_t size;
  };
  const Case cases[] = {
      {"\x07" + be32(len) + be32(0) + "\xE8\x10\x00\x00\x00 some code", len - 4},
      {"\x05" + be32(len) + be32(300) + "\x10\x20\x30 some pixels", len},
  };
  for (int level : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("level " + std::to_string(level) + ", type " + std::to_string(int(c.block[0])));
      std::string stream = level == 0 ? c.block : coded_stream(level, c.block);
      RunResult r =
          extract("zorvel -" + std::to_string(level) + "\r\n" + std::to_string(c.size) + "\tf\r\n\x1a" + stream);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, level == 0 ? kTruncated : kOverrun);
      EXPECT_FALSE(fs::exists(t / "out/f"));
    }
  }
}

TEST_F(Damaged, TruncatedStreamStopsAndLeavesNoFile) {
  for (int level : {0, 1}) {
    std::string a = real_archive(level);
    RunResult r = extract(a.substr(0, a.size() / 2));
    EXPECT_EQ(r.status, 2) << level;
    EXPECT_EQ(r.err, level == 0 ? kTruncated : kOverrun) << level;
    EXPECT_FALSE(fs::exists(t / "out/gpl")) << level;
    // At level 0 even one byte missing at the end is noticed (above it see
    // TailCutsStopOrAreTheArchiveOfWhatTheyExtract).
    if (level == 0) {
      RunResult one = extract(a.substr(0, a.size() - 1));
      EXPECT_EQ(one.status, 2);
      EXPECT_EQ(one.err, kTruncated);
      EXPECT_FALSE(fs::exists(t / "out/gpl"));
    }
    fs::remove_all(t / "out");
  }
}

TEST_F(Damaged, BitFlipsAndTrailingBytesAreReported) {
  std::string a = real_archive(1);
  size_t start = a.find('\x1a') + 1;
  // The format has no checksum: a flip is seen when the decoder's path through
  // the stream no longer ends where the archive ends, which a flip well before
  // the end brings about (one in the last bytes may only change the data).
  for (size_t at : {start + 10, start + (a.size() - start) / 2, start + (a.size() - start) * 3 / 4}) {
    std::string b = a;
    b[at] ^= 0x10;
    RunResult r = extract(b);
    EXPECT_EQ(r.status, 2) << at << " of " << a.size() << r.out;
    EXPECT_TRUE(contains(r.err, "Archive ")) << r.err;
    fs::remove_all(t / "out");
  }
  RunResult trailing = extract(a + "x");
  EXPECT_EQ(trailing.status, 2);
  EXPECT_EQ(trailing.err, "Archive damaged: the coded stream does not end where the archive ends\n");
}

TEST_F(Damaged, HugeSizeOverShortStreamEndsAtOnce) {
  std::string a = real_archive(5);
  std::string hostile = "zorvel -5\r\n2147483647\tgpl\r\n\x1a" + a.substr(a.find('\x1a') + 1);
  RunResult r = extract(hostile);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "Archive ")) << r.err;
  EXPECT_FALSE(fs::exists(t / "out/gpl"));
}

// Header lines that a compressor never writes: each stops before anything is
// decoded or written.
TEST_F(Damaged, HostileHeaderLines) {
  struct Case {
    std::string header;
    std::string err;
  };
  const Case cases[] = {
      {"zorvel -0\r\n2147483648\tf\r\n\x1a", "arc.zorvel: header corrupted at 11\n"},
      {"zorvel -0\r\n-1\tf\r\n\x1a", "arc.zorvel: header corrupted at 11\n"},
      {"zorvel -0\r\n+5\tf\r\n\x1a", "arc.zorvel: header corrupted at 11\n"},
      {"zorvel -0\r\n 5\tf\r\n\x1a", "arc.zorvel: header corrupted at 11\n"},
      {"zorvel -0\r\n5 f\r\n\x1a", "arc.zorvel: header corrupted at 12\n"},
      {"zorvel -0\r\n\tf\r\n\x1a", "arc.zorvel: header corrupted at 11\n"},
      {"zorvel -0\r\n1\tf\n\x1a", "arc.zorvel: header corrupted at 14\n"},
      // Lines ended by LF alone: at h + 1, h counting the end byte.
      {"zorvel -0\n1\tf\n\x1a", "arc.zorvel: header corrupted at 16\n"},
      {"zorvel -0\r\n" + std::string(70000, 'a') + "\r\n\x1a", "arc.zorvel: header corrupted at 65548\n"},
      // No file line: every archive lists at least one file.
      {"zorvel -1\r\n\x1a", "arc.zorvel: header corrupted at 11\n"},
      {"zorvel -1\r\n5\tf\r\x1a", "arc.zorvel: header corrupted at 11\n"},  // a line end turned into 0x1A
      // The first line cut short, or longer than the magic and one digit.
      {"zorvel -1\x1a", "arc.zorvel: header corrupted at 9\n"},
      {"zorvel -1\r\x1a", "arc.zorvel: header corrupted at 10\n"},
      {"zorvel -", "arc.zorvel: header corrupted at 8\n"},
      {"zorvel -55\r\n1\tf\r\n\x1a", "arc.zorvel: header corrupted at 9\n"},
      // A level that is not a digit is damage.
      {"zorvel -x\r\n1\tf\r\n\x1a", "arc.zorvel: header corrupted at 8\n"},
      {"zorvel -\r\n1\tf\r\n\x1a", "arc.zorvel: header corrupted at 8\n"},
      // Anything but the end byte after the last line, or no end byte at all.
      {"zorvel -0\r\n1\tf\r\ndangling\x1a", "arc.zorvel: header corrupted at 16\n"},
      {"zorvel -0\r\n1\tf\r\n", "arc.zorvel: header corrupted at 16\n"},
      {"", "arc.zorvel: not a zorvel file\n"},
      {"\x1azorvel -0\r\n", "arc.zorvel: not a zorvel file\n"},
      {"ZORVEL -0\r\n\x1a", "arc.zorvel: not a zorvel file\n"},
      {std::string(100000, 'z'), "arc.zorvel: not a zorvel file\n"},
  };
  for (const Case& c : cases) {
    RunResult r = extract(c.header + std::string(8, '\0'));
    EXPECT_EQ(r.status, 2) << c.header.substr(0, 40);
    EXPECT_EQ(r.err, c.err) << c.header.substr(0, 40);
    EXPECT_FALSE(fs::exists(t / "out")) << c.header.substr(0, 40);
  }
}

TEST_F(Damaged, HeaderDigitNineIsALevel) {
  // 9, which no option chooses, reads as level 9 (one empty file: the stream
  // is the flush byte alone).
  RunResult nine = extract(std::string("zorvel -9\r\n0\tf\r\n\x1a\x00", 18));
  EXPECT_EQ(nine.status, 0) << nine.err;
  EXPECT_TRUE(contains(nine.out, "Extracting 1 file(s) from arc.zorvel -9\n"));
  EXPECT_EQ(read_file(t / "out/f"), "");
}

// Level-0 block sequences that no compressor writes.
TEST_F(Damaged, HostileBlockSequences) {
  const std::string head = "zorvel -0\r\n3\tf\r\n\x1a";
  const std::string past = "Archive damaged: a block runs past the end of its file\n";
  struct Case {
    std::string stream;
    std::string err;
  };
  const Case cases[] = {
      {std::string(1, '\0') + be32(4) + "abcd", past},
      {std::string(1, '\0') + be32(0xFFFFFFFF) + "abc", past},
      {std::string(1, '\0') + be32(0) + std::string(1, '\0') + be32(3) + "abc", past},  // empty block
      {"\x07" + be32(3) + "abc", past},                                                 // exe shorter than 4
      {"\x07" + be32(8) + "abcdefgh", past},                                            // restores 4 > 3
      {"\x08" + be32(6) + "abc", past},                                                 // cd longer than 3 + 2
      {"", ""},                                                                         // the nested case, below
      {std::string(1, '\0') + be32(3) + "ab", kTruncated},
      {std::string(1, '\0') + be32(3), kTruncated},
      {"\x07" + be32(7) + be32(0) + "ab", kTruncated},  // exe payload cut short
      {"\x07" + be32(7) + be32(0), kTruncated},         // no data byte at all
      {"\x07" + be32(7) + "\0\0", kTruncated},          // inside the begin field
      {"\x05" + be32(3) + be32(3) + "ab", kTruncated},  // 24b-image payload cut short
      {"\x05" + be32(3) + be32(3), kTruncated},
  };
  for (const Case& c : cases) {
    if (c.stream.empty()) continue;
    RunResult r = extract(head + c.stream);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.stream);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.stream);
    EXPECT_FALSE(fs::exists(t / "out/f")) << testing::PrintToString(c.stream);
  }
}

TEST_F(Damaged, CdBlocksNestedDeeperThanWrittenStop) {
  std::string nested;
  for (int i = 0; i < 6; i++) nested += "\x08" + be32(100);
  RunResult r = extract("zorvel -0\r\n100\tf\r\n\x1a" + nested + std::string(100, 'x'));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Archive damaged: \"cd\" blocks nested too deep\n");
  EXPECT_FALSE(fs::exists(t / "out/f"));
}

TEST_F(Damaged, UnknownTypesReadAsDefaultAndInfoIsDropped) {
  const std::string head = "zorvel -0\r\n5\tf\r\n\x1a";
  RunResult r = extract(head + "\xc8" + be32(2) + "ab" + "\x04" + be32(3) + be32(77) + "cde");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(t / "out/f"), "abcde");
}

}  // namespace
