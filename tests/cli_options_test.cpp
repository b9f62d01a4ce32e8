// The command line through the program: options, the archive-name decision,
// usage and pause prompt, collection rules and the exit status of each class.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "tests/program_runner.h"

namespace {

const char kPrompt[] = "\nClose this window or press ENTER to continue...\n";

// Standard input on a terminal where ENTER is typed (the prompt then shows on
// that terminal: RunResult::terminal).
RunOptions at_terminal() {
  RunOptions o;
  o.terminal_in = true;
  o.input = "\n";
  return o;
}

TEST(CommandLine, NoArgumentPrintsUsageAndPauses) {
  TempDir t;
  RunResult r = run_zorvel(t.path(), {}, at_terminal());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.out, "\nTo compress or extract, drop a file or folder on the zorvel icon.\n"));
  EXPECT_TRUE(contains(r.out, "  zorvel file                      (level -5, pause when done)\n"));
  EXPECT_TRUE(contains(r.out, "  zorvel -d dir1/archive.zorvel dir2 (extract to dir2)\n"));
  EXPECT_TRUE(contains(r.out, "\nTo view contents: more < archive.zorvel\n\n"));
  EXPECT_EQ(r.terminal, kPrompt);
  // A lone option: the usage, no pause; the usage shows 5 whatever the level.
  RunResult lone = run_zorvel(t.path(), {"-3"}, at_terminal());
  EXPECT_EQ(lone.status, 2);
  EXPECT_TRUE(contains(lone.out, "(level -5, pause when done)"));
  EXPECT_EQ(lone.terminal, "");
}

// The wait for ENTER needs a terminal on standard input; its prompt goes to
// standard output when that is the terminal, else to the terminal itself, so
// `zorvel f >log` still shows it; never into the log.
TEST(CommandLine, PauseOnlyAtATerminalWithThePromptOnIt) {
  struct Case {
    const char* what;
    bool terminal_in, terminal_out;
    bool prompt_on_terminal;
  };
  const Case cases[] = {
      {"input and output at the terminal", true, true, true},
      {"output into a file", true, false, true},
      {"input from a file: no wait", false, false, false},
      {"input from a file, output at the terminal: no wait", false, true, false},
  };
  for (const Case& c : cases) {
    TempDir t;
    write_file(t / "f", "hello hello hello");
    RunOptions o;
    o.terminal_in = c.terminal_in;
    o.terminal_out = c.terminal_out;
    o.input = "\n";
    RunResult r = run_zorvel(t.path(), {"f"}, o);
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_TRUE(fs::exists(t / "f.zorvel")) << c.what;
    const std::string end = "bytes of memory\n";
    if (c.prompt_on_terminal) {
      ASSERT_GE(r.terminal.size(), sizeof kPrompt - 1) << c.what;
      EXPECT_EQ(r.terminal.substr(r.terminal.size() - (sizeof kPrompt - 1)), kPrompt) << c.what;
    } else {
      EXPECT_FALSE(contains(r.terminal, "Close this window")) << c.what;
    }
    if (!c.terminal_out) {
      ASSERT_GE(r.out.size(), end.size()) << c.what;
      EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << c.what;  // no prompt in the log
    }
    EXPECT_EQ(r.err, "") << c.what;
  }
}

// At a terminal the run really waits: after its prompt it is still there
// until ENTER is typed.
TEST(CommandLine, WaitsAtTheTerminalUntilEnter) {
  TempDir t;
  write_file(t / "f", "hello");
  RunOptions nothing_typed;
  nothing_typed.terminal_in = true;
  RunningZorvel run = start_zorvel(t.path(), {"f"}, nothing_typed);
  std::string shown;
  char buf[256];
  for (ssize_t k; !contains(shown, kPrompt) && (k = read(run.master, buf, sizeof buf)) > 0;)
    shown.append(buf, size_t(k));
  ASSERT_EQ(shown, kPrompt);
  usleep(200000);
  int wstatus = 0;
  EXPECT_EQ(waitpid(run.pid, &wstatus, WNOHANG), 0) << "ended without ENTER";
  ASSERT_EQ(write(run.master, "\n", 1), 1);
  RunResult r = finish_zorvel(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(t / "f.zorvel"));
}

TEST(CommandLine, InvalidOptionsStopWithAnEmptyLine) {
  TempDir t;
  write_file(t / "f", "x");
  for (const char* opt : {"-9", "-x", "-D"}) {
    RunResult alone = run_zorvel(t.path(), {opt}, at_terminal());
    EXPECT_EQ(alone.status, 2) << opt;
    EXPECT_EQ(alone.err, "Valid options are -0 through -8 or -d\n\n") << opt;
    EXPECT_EQ(alone.terminal, kPrompt) << opt;  // it was the only argument
    RunResult more = run_zorvel(t.path(), {opt, "f"}, at_terminal());
    EXPECT_EQ(more.status, 2);
    EXPECT_EQ(more.terminal, "");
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
    const char* creates;  // archive written, or null when the run extracts
  };
  TempDir t;
  write_file(t / "a.txt", "text");
  write_file(t / ".zorvel", "not an archive");
  write_file(t / "dir/f", "file");
  const Case cases[] = {
      {{"-0", "a.txt"}, "a.txt.zorvel"}, {{"-0", ".zorvel"}, ".zorvel.zorvel"},  // seven characters: compressed
      {{"-0", "dir/"}, "dir.zorvel"},                                            // trailing separators dropped
      {{"-0", "dir//"}, "dir.zorvel"},   {{"-0", "arch", "a.txt"}, "arch.zorvel"},
  };
  for (const Case& c : cases) {
    RunResult r = run_zorvel(t.path(), c.args);
    EXPECT_EQ(r.status, 0) << c.creates << r.err;
    EXPECT_TRUE(fs::is_regular_file(t / c.creates)) << c.creates;
  }
  EXPECT_TRUE(contains(read_file(t / "dir.zorvel"), "4\tdir/f\r\n"));
  EXPECT_FALSE(fs::exists(t / "dir/.zorvel"));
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
  RunResult extra = run_zorvel(t.path(), {"a.txt.zorvel", "o5", "ignored"}, at_terminal());
  EXPECT_EQ(extra.status, 0);
  EXPECT_FALSE(fs::exists(t / "ignored"));
  EXPECT_EQ(extra.terminal, "");
}

TEST(CommandLine, SingleFileArgumentPausesAtDefaultLevel) {
  TempDir t;
  write_file(t / "f", "hello hello hello");
  RunResult r = run_zorvel(t.path(), {"f"}, at_terminal());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(t / "f.zorvel").substr(0, 11), "zorvel -5\r\n");
  EXPECT_EQ(r.terminal, kPrompt);
}

TEST(ExitStatus, NotFoundArguments) {
  TempDir t;
  write_file(t / "f", "data");
  // The first of several arguments (the archive name) is silent when missing.
  RunResult r = run_zorvel(t.path(), {"-0", "arch", "missing1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "missing1: not found, skipping...\nNothing to compress\n\n");
  EXPECT_FALSE(fs::exists(t / "arch.zorvel"));
  RunResult single = run_zorvel(t.path(), {"a"}, at_terminal());
  EXPECT_EQ(single.status, 2);
  EXPECT_EQ(single.err, "a: not found, skipping...\nNothing to compress\n\n");
  EXPECT_EQ(single.terminal, kPrompt);
  // Something was compressed, something was not: status 1.
  RunResult partial = run_zorvel(t.path(), {"-0", "arch", "f", "gone\\dir/"});
  EXPECT_EQ(partial.status, 1);
  EXPECT_EQ(partial.err, "gone\\dir: not found, skipping...\n");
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

// A write of the archive that fails anywhere (in the header, in the coded
// stream, at the final flush) stops the run with status 2 and keeps the old
// archive; nothing is left behind. (The limit holds for the messages too:
// the long directory name makes the header longer than they are.)
TEST(Compression, WriteFailureKeepsTheOldArchive) {
  TempDir t;
  // Directories named so that every header is longer than the messages.
  const std::string data = "data-in-a-directory-whose-name-makes-the-header-long";
  const std::string empty = "empty-in-a-directory-whose-name-makes-the-header-long";
  write_file(t / (data + "/f"), read_file(std::string(ZORVEL_TEST_DATA) + "/files/prose.txt").substr(0, 20000));
  write_file(t / (empty + "/f"), "");
  ASSERT_EQ(run_zorvel(t.path(), {"-1", "arc", data}).status, 0);
  long full_size = long(fs::file_size(t / "arc.zorvel"));
  struct Case {
    int level;
    const std::string& input;
    long limit;
  };
  const Case cases[] = {
      {0, empty, 40},            // the header alone, nothing written after it
      {0, data, 10000},          // inside the stored data
      {1, data, 40},             // inside the header
      {1, data, full_size / 2},  // inside the coded stream
      {1, data, full_size - 1},  // the last byte, written by the final flush
  };
  for (const Case& c : cases) {
    std::string what = std::to_string(c.level) + " " + c.input.substr(0, 5) + " " + std::to_string(c.limit);
    write_file(t / "arc.zorvel", "the old archive");
    RunOptions small_disk;
    small_disk.file_size_limit = c.limit;
    RunResult r = run_zorvel(t.path(), {"-" + std::to_string(c.level), "arc", c.input}, small_disk);
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.err, "arc.zorvel: File too large\n") << what;
    EXPECT_FALSE(contains(r.out, "Time ")) << what;
    EXPECT_EQ(read_file(t / "arc.zorvel"), "the old archive") << what;
    // No temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 3) << what;
  }
}

TEST(ExitStatus, OutOfMemoryIsAFatalStop) {
#ifdef ZORVEL_SANITIZE
  // AddressSanitizer maps terabytes of shadow memory at start-up, so an
  // address-space limit stops it before the program runs.
  GTEST_SKIP() << "no address-space limit under AddressSanitizer";
#endif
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
  ASSERT_EQ(run_zorvel(t.path(), {"-0", "d/arc", "d"}).status, 0);
  // The second run finds d/arc.zorvel inside d, which is the archive it replaces.
  RunResult r = run_zorvel(t.path(), {"-0", "d/arc", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d/arc.zorvel: is the archive being written, left out\n");
  std::string a = read_file(t / "d/arc.zorvel");
  EXPECT_EQ(a.substr(0, a.find('\x1a')), "zorvel -0\r\n7\td/f\r\n");
}

std::string header_of(const std::string& archive) { return archive.substr(0, archive.find('\x1a')); }

// ':' and '\\' are ordinary bytes of a Linux name: a name is stored as given,
// and comes back by that name, also into a target named like a drive. A name
// that extraction would read otherwise ('\\' is a separator there) is left
// out with its reason.
TEST(Collection, NamesAreStoredAsGiven) {
  struct Case {
    const char* file;  // created with its content "data"
    const char* arg;
    const char* stored;  // null: left out
    const char* err;
  };
  const Case cases[] = {
      {"a:b.txt", "a:b.txt", "a:b.txt", ""},
      {"c:", "c:", "c:", ""},
      {"d:/e.txt", "d:", "d:/e.txt", ""},
      {"in/x:y", "in/x:y", "x:y", ""},
      {"back\\slash.txt", "back\\slash.txt", nullptr,
       "back\\slash.txt: name holds a backslash, which extraction reads as a separator, left out\n"},
      {"w\\in/f", "w\\in", nullptr,
       "w\\in/f: name holds a backslash, which extraction reads as a separator, left out\n"},
  };
  for (const Case& c : cases) {
    TempDir t;
    write_file(t / c.file, "data");
    RunResult r = run_zorvel(t.path(), {"-0", "arc", c.arg});
    if (!c.stored) {
      EXPECT_EQ(r.status, 2) << c.file;
      EXPECT_EQ(r.err, std::string(c.err) + "Nothing to compress\n\n") << c.file;
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.file << r.err;
    EXPECT_EQ(header_of(read_file(t / "arc.zorvel")), std::string("zorvel -0\r\n4\t") + c.stored + "\r\n") << c.file;
    RunResult x = run_zorvel(t.path(), {"arc.zorvel", "t:"});
    EXPECT_EQ(x.status, 0) << c.file << x.err;
    EXPECT_EQ(read_file(t / "t:/" + c.stored), "data") << c.file;
  }
}

// An argument that yields no file says why, in one line: only a missing one
// is "not found".
TEST(Collection, ArgumentsThatYieldNoFileSayWhy) {
  struct Case {
    const char* arg;
    const char* err;
    bool needs_denial;  // a permission that the run must not have
  };
  const Case cases[] = {
      {"missing", "missing: not found, skipping...\n", false},
      {"fifo", "fifo: not a regular file, left out\n", false},
      {"/dev/null", "/dev/null: not a regular file, left out\n", false},
      {"dangling", "dangling: link to nothing, left out\n", false},
      {"empty/", "empty: empty directory, left out\n", false},
      {"hollow", "hollow/a: empty directory, left out\nhollow/b: empty directory, left out\n", false},
      {"huge", "huge: 2 GB or larger, left out\n", false},
      {"secret", "secret: Permission denied, left out\n", true},
      {"closed", "closed: Permission denied, left out\n", true},
      {"closed/f", "closed/f: Permission denied, left out\n", true},  // not "not found"
      {"secret/x", "secret/x: not found, skipping...\n", false},
  };
  TempDir t;
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0644), 0);
  fs::create_symlink(t / "nowhere", t / "dangling");
  fs::create_directories(t / "empty");
  fs::create_directories(t / "hollow/a");
  fs::create_directories(t / "hollow/b");
  write_file(t / "huge", "");
  fs::resize_file(fs::path(t / "huge"), 1ull << 31);  // sparse
  write_file(t / "secret", "s");
  fs::permissions(t / "secret", fs::perms::none);
  write_file(t / "closed/f", "f");
  fs::permissions(t / "closed", fs::perms::none);
  RunOptions unprivileged;
  run_unprivileged(t, unprivileged);
  for (const Case& c : cases) {
    RunResult r = run_zorvel(t.path(), {"-0", "arc", c.arg}, c.needs_denial ? unprivileged : RunOptions{});
    ASSERT_NE(r.status, 126) << "cannot run as an unprivileged user";
    EXPECT_EQ(r.status, 2) << c.arg;
    EXPECT_EQ(r.err, std::string(c.err) + "Nothing to compress\n\n") << c.arg;
  }
  fs::permissions(t / "closed", fs::perms::owner_all);
}

// A stored name that an earlier file holds, as a file or as one of its
// directories, could never be extracted: the second file is left out.
TEST(Collection, SecondFileOfAStoredNameIsLeftOut) {
  struct Case {
    std::vector<std::string> args;
    const char* lines;
    const char* err;
  };
  const Case cases[] = {
      {{"x/copyright", "y/copyright"},
       "2\tcopyright\r\n",
       "y/copyright: stored name copyright is taken by an earlier file, left out\n"},
      {{"x/copyright", "x/copyright"},
       "2\tcopyright\r\n",
       "x/copyright: stored name copyright is taken by an earlier file, left out\n"},
      {{"p/a", "q/a"}, "1\ta\r\n", "q/a/b: stored name a/b needs a as a directory, an earlier file, left out\n"},
      {{"q/a", "p/a"}, "2\ta/b\r\n", "p/a: stored name a is a directory of an earlier file, left out\n"},
      {{"q", "q/a"}, "2\tq/a/b\r\n2\ta/b\r\n", ""},  // different names
  };
  TempDir t;
  write_file(t / "x/copyright", "xx");
  write_file(t / "y/copyright", "yyy");
  write_file(t / "p/a", "1");
  write_file(t / "q/a/b", "22");
  for (const Case& c : cases) {
    std::vector<std::string> args{"-0", "arc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run_zorvel(t.path(), args);
    EXPECT_EQ(r.status, *c.err ? 1 : 0) << c.lines;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(header_of(read_file(t / "arc.zorvel")), std::string("zorvel -0\r\n") + c.lines);
    fs::remove_all(t / "out");
    RunResult x = run_zorvel(t.path(), {"arc.zorvel", "out"});
    EXPECT_EQ(x.status, 0) << x.err;
  }
}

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

// An input that changes between the walk and its turn: one that grew is
// stored with its listed size and reported (status 1); one that became a
// FIFO stops the run at once (status 2) instead of waiting for a writer.
TEST(Compression, InputThatChangesAfterTheWalk) {
  struct Case {
    const char* what;
    void (*change)(const std::string& path);
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"grew", [](const std::string& p) { std::ofstream(p, std::ios::app) << "def"; }, 1,
       "late: file grew while it was compressed; only its first 3 bytes are stored\n"},
      {"fifo",
       [](const std::string& p) {
         fs::remove(p);
         mkfifo(p.c_str(), 0644);
       },
       2, "late: no longer a regular file\n"},
  };
  for (const Case& c : cases) {
    TempDir t;
    std::string noise(60000, '\0');
    uint32_t seed = 12345;
    for (char& ch : noise) ch = char((seed = seed * 1103515245u + 12345u) >> 24);
    write_file(t / "slow", noise);
    write_file(t / "late", "abc");
    // The first file takes long enough at level 1 for the change to come
    // after the walk (the temporary archive exists) and before its turn.
    RunningZorvel run = start_zorvel(t.path(), {"-1", "arc", "slow", "late"});
    auto started = [&] {
      for (auto& e : fs::directory_iterator(t.path()))
        if (e.path().filename().string().rfind("arc.zorvel.tmp", 0) == 0) return true;
      return false;
    };
    for (int i = 0; i < 6000 && !started(); i++) usleep(5000);
    c.change(t / "late");
    RunResult r = finish_zorvel(run);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    if (c.status == 2) {
      EXPECT_FALSE(fs::exists(t / "arc.zorvel")) << c.what;
      continue;
    }
    RunResult x = run_zorvel(t.path(), {"arc.zorvel", "out"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(read_file(t / "out/late"), "abc");
  }
}

// Console texts of a run to the byte: the whole usage text, the order of the
// two output streams when they share one file, and runs whose archive or
// output cannot be written.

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
  const std::string prompt = kPrompt;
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
