// Console texts of a run to the byte: the whole usage text, the order of the
// two output streams when they share one file, the block table lines of
// audio, image and "cd" blocks, and the progress figures of a file cut into
// several blocks, compressing and extracting.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "tests/program_runner.h"

namespace {

std::string fixture(const std::string& name) { return read_file(std::string(ZORVEL_TEST_DATA) + "/" + name); }

// Runs zorvel in dir with standard output and standard error into one file,
// as `zorvel ... >log 2>&1` does; returns what the file holds.
std::string run_merged(const std::string& dir, const std::string& args) {
  std::string log = dir + ".log";
  std::string cmd = "cd '" + dir + "' && '" + ZORVEL_BIN + "' " + args + " >'" + log + "' 2>&1 </dev/null";
  int rc = std::system(cmd.c_str());
  EXPECT_NE(rc, -1);
  std::string text = read_file(log);
  fs::remove(log);
  return text;
}

TEST(UsageText, TwoBannerLinesThenTheNineteenLinesThenThePrompt) {
  TempDir t;
  RunOptions terminal;  // the prompt needs a terminal to wait at
  terminal.terminal_in = terminal.terminal_out = true;
  terminal.input = "\n";
  RunResult r = run_zorvel(t.path(), {}, terminal);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  const std::string lines =
      "\n"
      "To compress or extract, drop a file or folder on the zorvel icon.\n"
      "The output will be put in the same folder as the input.\n"
      "\n"
      "Or from a command window: To compress:\n"
      "  zorvel -level file               (compresses to file.zorvel)\n"
      "  zorvel -level archive files...   (creates archive.zorvel)\n"
      "  zorvel file                      (level -5, pause when done)\n"
      "level: -0 = store, -1 -2 -3 = faster (uses 35, 48, 59 MB)\n"
      "-4 -5 -6 -7 -8 = smaller (uses 133, 233, 435, 837, 1643 MB)\n"
      "You may also compress directories.\n"
      "\n"
      "To extract or compare:\n"
      "  zorvel -d dir1/archive.zorvel      (extract to dir1)\n"
      "  zorvel -d dir1/archive.zorvel dir2 (extract to dir2)\n"
      "  zorvel archive.zorvel              (extract, pause when done)\n"
      "\n"
      "To view contents: more < archive.zorvel\n"
      "\n";
  const std::string prompt = "\nClose this window or press ENTER to continue...\n";
  ASSERT_GT(r.raw_out.size(), lines.size() + prompt.size());
  EXPECT_EQ(r.raw_out.substr(r.raw_out.size() - lines.size() - prompt.size()), lines + prompt);
  // The banner: exactly two non-empty lines before them.
  std::string banner = r.raw_out.substr(0, r.raw_out.size() - lines.size() - prompt.size());
  ASSERT_FALSE(banner.empty());
  EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 2) << banner;
  EXPECT_EQ(banner.back(), '\n');
  EXPECT_EQ(banner.find("\n\n"), std::string::npos) << banner;
  EXPECT_NE(banner[0], '\n');
}

// Messages on standard error come after the lines that standard output
// printed before them, also when both streams go to one file or pipe.
TEST(StreamOrder, MessagesFollowTheLinesPrintedBeforeThem) {
  TempDir t;
  write_file(t / "bad.zorvel", "zorvel -0\r\n1\tf\n\x1a");
  EXPECT_EQ(run_merged(t.path(), "bad.zorvel out"),
            "Extracting 1 file(s) from bad.zorvel -0\n"
            "bad.zorvel: header corrupted at 14\n");
  // A stream that ends inside the second file: both lines of the first file
  // stand before the message.
  std::string stream = std::string("\0\0\0\0\x01", 5) + "a" + std::string("\0\0\0\0\x03", 5) + "b";
  write_file(t / "cut.zorvel", "zorvel -0\r\n1\ta\r\n3\tb\r\n\x1a" + stream);
  std::string log = without_progress(run_merged(t.path(), "cut.zorvel out"));
  EXPECT_EQ(log,
            "Extracting 2 file(s) from cut.zorvel -0\n"
            "Created directory out\n"
            "Extracting out/a 1 -> done   \n"
            "Extracting out/b 3 -> Archive truncated: the coded stream ends early\n"
            "The 1 file(s) extracted before it may be wrong: the archive has no checksum\n")
      << log;
}

// The table lines of audio and 1-bit image blocks with their parentheses, and
// the level-0 stream: each block header with its info exactly for types 3 to
// 6, then the plain payload; a "cd" header without info and its nested
// sequence right behind it.
TEST(BlockTable, AudioImageAndCdLinesAndTheirHeaders) {
  TempDir t;
  const char* const names[] = {"mono8.wav", "stereo16.wav", "bmp1.bmp", "mono16.aiff"};
  for (const char* n : names) write_file(t / n, fixture(std::string("detect/") + n));
  write_file(t / "vcd.bin", fixture("cd/vcd-form1-form2.bin"));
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
  const std::string m8 = fixture("detect/mono8.wav"), s16 = fixture("detect/stereo16.wav"),
                    b1 = fixture("detect/bmp1.bmp"), aiff = fixture("detect/mono16.aiff");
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
  write_file(t / "s.wav", fixture("detect/stereo16.wav"));
  write_file(t / "vcd.bin", fixture("cd/vcd-form1-form2.bin"));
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
  EXPECT_TRUE(contains(x.raw_out, "Extracting out/s.wav 9644 ->   0.00%" + b7 + " 42.47%" + b7 + " 84.94%" + b7 + "done   \n"));
  EXPECT_TRUE(contains(x.raw_out, "Extracting out/vcd.bin 94080 ->   0.00%" + b7 + "  4.35%" + b7 + "  8.71%" + b7 +
                                      " 13.06%" + b7 + " 17.41%" + b7 + " 21.77%" + b7));
  EXPECT_TRUE(contains(x.raw_out, " 95.78%" + b7 + "done   \n"));
}

// An archive name that "wb+" could not open stops the run before the header,
// as the creation itself failing does: nothing is compressed first.
TEST(ArchiveCreation, NameThatCannotBeWrittenStopsBeforeTheHeader) {
  TempDir t;
  write_file(t / "q", "data");
  fs::create_directory(t / "q.zorvel");
  RunResult r = run_zorvel(t.path(), {"-0", "q"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "q.zorvel: Is a directory\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2);
  if (geteuid() == 0) return;  // root may write any file
  write_file(t / "r.zorvel", "old");
  fs::permissions(t / "r.zorvel", fs::perms::owner_read);
  RunResult ro = run_zorvel(t.path(), {"-0", "r", "q"});
  EXPECT_EQ(ro.status, 2);
  EXPECT_EQ(ro.err, "r.zorvel: Permission denied\n");
  EXPECT_EQ(read_file(t / "r.zorvel"), "old");
}

// Standard output into a pipe whose reader is gone (as `zorvel ... | head`
// leaves it): the run ends by SIGPIPE at its first line, and neither the
// temporary archive nor a partial one stays; an old archive is kept.
TEST(ClosedOutput, CompressionEndsWithoutLeavingItsTemporaryArchive) {
  TempDir t;
  write_file(t / "f", "some data");
  write_file(t / "f.zorvel", "the old archive");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (chdir(t.path().c_str()) != 0) _exit(127);
    dup2(fds[1], 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    alarm(60);
    execl(ZORVEL_BIN, ZORVEL_BIN, "-0", "f", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ASSERT_TRUE(WIFSIGNALED(wstatus));
  EXPECT_EQ(WTERMSIG(wstatus), SIGPIPE);
  EXPECT_EQ(read_file(t / "f.zorvel"), "the old archive");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2);
}

}  // namespace
