// The command line through the program: options, the archive-name decision,
// usage and pause prompt, collection rules and the exit status of each class.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/program_runner.h"

namespace {

const char kPrompt[] = "\nClose this window or press ENTER to continue...\n";

TEST(CommandLine, NoArgumentPrintsUsageAndPauses) {
  TempDir t;
  RunResult r = run_zorvel(t.path(), {});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.out, "\nTo compress or extract, drop a file or folder on the zorvel icon.\n"));
  EXPECT_TRUE(contains(r.out, "  zorvel file                      (level -5, pause when done)\n"));
  EXPECT_TRUE(contains(r.out, "  zorvel -d dir1/archive.zorvel dir2 (extract to dir2)\n"));
  EXPECT_TRUE(contains(r.out, "\nTo view contents: more < archive.zorvel\n\n"));
  EXPECT_TRUE(r.out.size() >= sizeof kPrompt - 1 && r.out.compare(r.out.size() - (sizeof kPrompt - 1), sizeof kPrompt - 1, kPrompt) == 0);
  // A lone option: the usage, no pause; the usage shows 5 whatever the level.
  RunResult lone = run_zorvel(t.path(), {"-3"});
  EXPECT_EQ(lone.status, 2);
  EXPECT_TRUE(contains(lone.out, "(level -5, pause when done)"));
  EXPECT_FALSE(contains(lone.out, "Close this window"));
}

TEST(CommandLine, InvalidOptionsStopWithAnEmptyLine) {
  TempDir t;
  write_file(t / "f", "x");
  for (const char* opt : {"-9", "-x", "-D"}) {
    RunResult alone = run_zorvel(t.path(), {opt});
    EXPECT_EQ(alone.status, 2) << opt;
    EXPECT_EQ(alone.err, "Valid options are -0 through -8 or -d\n\n") << opt;
    EXPECT_TRUE(contains(alone.out, "Close this window")) << opt;  // it was the only argument
    RunResult more = run_zorvel(t.path(), {opt, "f"});
    EXPECT_EQ(more.status, 2);
    EXPECT_FALSE(contains(more.out, "Close this window"));
    EXPECT_FALSE(fs::exists(t / "f.zorvel"));
  }
}

TEST(CommandLine, ArgumentsOfOtherLengthsAreFileNames) {
  TempDir t;
  for (const char* name : {"-55", "-", "--x"}) {
    write_file(t / name, "data");
    RunResult r = run_zorvel(t.path(), {"-0", "--", name});  // "--" names the archive
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_TRUE(contains(r.out, std::string("Filename: ") + name + " (4 bytes)")) << name;
  }
}

// Which runs extract, and under which name a compression writes its archive.
TEST(CommandLine, ArchiveNameDecision) {
  struct Case {
    std::vector<std::string> args;
    const char* creates;   // archive written, or null when the run extracts
  };
  TempDir t;
  write_file(t / "a.txt", "text");
  write_file(t / ".zorvel", "not an archive");
  write_file(t / "dir/f", "file");
  const Case cases[] = {
      {{"-0", "a.txt"}, "a.txt.zorvel"},
      {{"-0", ".zorvel"}, ".zorvel.zorvel"},   // seven characters: compressed
      {{"-0", "dir/"}, "dir/.zorvel"},        // the name keeps its separator
      {{"-0", "arch", "a.txt"}, "arch.zorvel"},
  };
  for (const Case& c : cases) {
    RunResult r = run_zorvel(t.path(), c.args);
    EXPECT_EQ(r.status, 0) << c.creates << r.err;
    EXPECT_TRUE(fs::is_regular_file(t / c.creates)) << c.creates;
  }
  // dir/.zorvel holds f only (written before the archive existed).
  EXPECT_TRUE(contains(read_file(t / "dir/.zorvel"), "4\tdir/f\r\n"));
  fs::copy_file(t / "a.txt.zorvel", t / "X.ZORVEL");
  fs::copy_file(t / "a.txt.zorvel", t / "plain");
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"a.txt.zorvel", "o1"}, {"X.ZORVEL", "o2"}, {"-3", "a.txt.zorvel", "o3"}, {"-d", "plain", "o4"}}) {
    RunResult r = run_zorvel(t.path(), args);
    EXPECT_EQ(r.status, 0) << args[0] << r.err;
    // The level of the header holds, whatever the option.
    EXPECT_TRUE(contains(r.out, "Extracting 1 file(s) from " + args[args.size() - 2] + " -0\n")) << r.out;
    EXPECT_EQ(read_file(t / (args.back() + "/a.txt")), "text");
  }
  RunResult not_archive = run_zorvel(t.path(), {"-d", "a.txt"});
  EXPECT_EQ(not_archive.status, 2);
  EXPECT_EQ(not_archive.err, "a.txt: not a zorvel file\n");
  // Extra arguments after the target are ignored; no pause with several.
  RunResult extra = run_zorvel(t.path(), {"a.txt.zorvel", "o5", "ignored"});
  EXPECT_EQ(extra.status, 0);
  EXPECT_FALSE(fs::exists(t / "ignored"));
  EXPECT_FALSE(contains(extra.out, "Close this window"));
}

TEST(CommandLine, SingleFileArgumentPausesAtDefaultLevel) {
  TempDir t;
  write_file(t / "f", "hello hello hello");
  RunResult r = run_zorvel(t.path(), {"f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(t / "f.zorvel").substr(0, 11), "zorvel -5\r\n");
  EXPECT_TRUE(contains(r.out, kPrompt));
}

TEST(ExitStatus, NotFoundArguments) {
  TempDir t;
  write_file(t / "f", "data");
  // The first of several arguments (the archive name) is silent when missing.
  RunResult r = run_zorvel(t.path(), {"-0", "arch", "missing1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "missing1: not found, skipping...\nNothing to compress\n\n");
  EXPECT_FALSE(fs::exists(t / "arch.zorvel"));
  RunResult single = run_zorvel(t.path(), {"a"});
  EXPECT_EQ(single.status, 2);
  EXPECT_EQ(single.err, "a: not found, skipping...\nNothing to compress\n\n");
  EXPECT_TRUE(contains(single.out, kPrompt));
  // Something was compressed, something was not: status 1.
  RunResult partial = run_zorvel(t.path(), {"-0", "arch", "f", "gone\\dir/"});
  EXPECT_EQ(partial.status, 1);
  EXPECT_EQ(partial.err, "gone/dir: not found, skipping...\n");
  EXPECT_TRUE(fs::exists(t / "arch.zorvel"));
}

TEST(ExitStatus, ArchiveThatCannotBeOpenedOrCreated) {
  TempDir t;
  RunResult r = run_zorvel(t.path(), {"missing.zorvel"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "missing.zorvel: No such file or directory"));
  write_file(t / "f", "x");
  RunResult c = run_zorvel(t.path(), {"-0", "no/such/dir/arc", "f"});
  EXPECT_EQ(c.status, 2);
  EXPECT_TRUE(contains(c.err, "no/such/dir/arc.zorvel: No such file or directory"));
}

TEST(Compression, WriteFailureKeepsTheOldArchive) {
  TempDir t;
  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 7919 >> 3);
  write_file(t / "big", big);
  write_file(t / "big.zorvel", "the old archive");
  RunOptions small_disk;
  small_disk.file_size_limit = 50000;
  RunResult r = run_zorvel(t.path(), {"-0", "big"}, small_disk);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "big.zorvel: File too large")) << r.err;
  EXPECT_FALSE(contains(r.out, "Time "));
  EXPECT_EQ(read_file(t / "big.zorvel"), "the old archive");
  int entries = 0;
  for (auto& e : fs::directory_iterator(t.path())) entries += !e.path().filename().string().empty();
  EXPECT_EQ(entries, 2);  // no temporary file left behind
}

TEST(ExitStatus, OutOfMemoryIsAFatalStop) {
  TempDir t;
  write_file(t / "f", "some text to code");
  write_file(t / "f.zorvel", "the old archive");
  RunOptions small_memory;
  small_memory.memory_limit = 400L << 20;  // level 8 needs about 1.6 GB
  RunResult r = run_zorvel(t.path(), {"-8", "f"}, small_memory);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Out of memory\n");
  EXPECT_EQ(read_file(t / "f.zorvel"), "the old archive");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2);
}

TEST(Collection, SpecialFilesLinksAndControlNamesAreLeftOut) {
  TempDir t;
  write_file(t / "outside/o.txt", "outside");
  write_file(t / "d/b.txt", "b");
  write_file(t / "d/a.txt", "a");
  write_file(t / "d/bad\nname", "bad");
  ASSERT_EQ(mkfifo((t / "d/fifo").c_str(), 0644), 0);
  fs::create_directory_symlink(t / "outside", t / "d/dirlink");
  fs::create_symlink(t / "outside/o.txt", t / "d/filelink");
  RunResult r = run_zorvel(t.path(), {"-0", "arc", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "d/bad?name: name holds a control character, left out\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "d/fifo: not a regular file, left out\n"));
  EXPECT_TRUE(contains(r.err, "d/dirlink: link to a directory, left out\n"));
  // Entries in byte order; a link to a file is archived as its content.
  std::string header = read_file(t / "arc.zorvel");
  EXPECT_EQ(header.substr(0, header.find('\x1a') + 1),
            "zorvel -0\r\n1\td/a.txt\r\n1\td/b.txt\r\n7\td/filelink\r\n\x1a");
  // A link named on the command line is followed.
  RunResult named = run_zorvel(t.path(), {"-0", "arc2", "d/dirlink"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(contains(read_file(t / "arc2.zorvel"), "7\tdirlink/o.txt\r\n"));
}

TEST(Collection, FilesOf2GBOrMoreAreLeftOut) {
  TempDir t;
  write_file(t / "d/small", "s");
  // Sparse: sized without writing.
  write_file(t / "d/huge", "");
  fs::resize_file(fs::path(t / "d/huge"), 1ull << 31);
  RunResult r = run_zorvel(t.path(), {"-0", "arc", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d/huge: 2 GB or larger, left out\n");
  std::string a = read_file(t / "arc.zorvel");
  EXPECT_EQ(a.substr(0, a.find('\x1a')), "zorvel -0\r\n1\td/small\r\n");
}

TEST(Collection, DotArgumentsStoreTheRealDirectoryName) {
  TempDir t;
  write_file(t / "proj/src/m.c", "int x;");
  RunResult dot = run_zorvel(t / "proj/src", {"-0", "../../a1", "."});
  EXPECT_EQ(dot.status, 0) << dot.err;
  EXPECT_TRUE(contains(read_file(t / "a1.zorvel"), "6\tsrc/m.c\r\n"));
  RunResult up = run_zorvel(t / "proj/src", {"-0", "../../a2", ".."});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_TRUE(contains(read_file(t / "a2.zorvel"), "6\tproj/src/m.c\r\n"));
  // Such an archive extracts like any other.
  RunResult x = run_zorvel(t.path(), {"a2.zorvel", "out"});
  EXPECT_EQ(x.status, 0) << x.out;
  EXPECT_EQ(read_file(t / "out/proj/src/m.c"), "int x;");
}

TEST(Collection, UnexpandedWildcardsAreExpanded) {
  TempDir t;
  write_file(t / "w/one.txt", "1");
  write_file(t / "w/two.txt", "22");
  write_file(t / "w/three.dat", "333");
  RunResult r = run_zorvel(t / "w", {"-0", "arc", "*.txt", "t?ree.dat", "*.none"});
  EXPECT_EQ(r.status, 1);  // *.none matches nothing and is not found as typed
  EXPECT_EQ(r.err, "*.none: not found, skipping...\n");
  std::string a = read_file(t / "w/arc.zorvel");
  EXPECT_EQ(a.substr(0, a.find('\x1a')), "zorvel -0\r\n1\tone.txt\r\n2\ttwo.txt\r\n3\tthree.dat\r\n");
}

TEST(Collection, ExistingArchiveIsNeverAnInput) {
  TempDir t;
  write_file(t / "d/f", "content");
  ASSERT_EQ(run_zorvel(t.path(), {"-0", "d/"}).status, 0);
  // The second run finds d/.zorvel inside d, which is the archive it replaces.
  RunResult r = run_zorvel(t.path(), {"-0", "d/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d/.zorvel: is the archive being written, left out\n");
  std::string a = read_file(t / "d/.zorvel");
  EXPECT_EQ(a.substr(0, a.find('\x1a')), "zorvel -0\r\n7\td/f\r\n");
}

}  // namespace

namespace {

// A kernel attribute file reports a size of a page but holds a few bytes: the
// same as a file that shrank between listing and compression.
TEST(Compression, InputShorterThanListedIsCompletedAndReported) {
  const std::string sys = "/sys/devices/system/cpu/online";
  std::string content = read_file(sys);
  if (content.empty() || fs::file_size(sys) <= content.size()) GTEST_SKIP() << "no short attribute file";
  long listed = long(fs::file_size(sys));
  TempDir t;
  RunResult r = run_zorvel(t.path(), {"-1", "arc", sys});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, sys + ": file ended " + std::to_string(listed - long(content.size())) +
                       " bytes before its listed size of " + std::to_string(listed) +
                       "; they are stored as 0xFF bytes\n");
  RunResult x = run_zorvel(t.path(), {"arc.zorvel", "out"});
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(read_file(t / "out/online"), content + std::string(size_t(listed) - content.size(), '\xff'));
}

}  // namespace
