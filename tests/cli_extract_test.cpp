// Extraction through the program: output paths and directories, comparison
// with existing files (never overwritten), names that would lead out of the
// target, links and failed writes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/program_runner.h"

namespace {

std::string be32(uint32_t x) { return std::string{char(x >> 24), char(x >> 16), char(x >> 8), char(x)}; }

// A level-0 archive by hand: every file one "default" block.
std::string level0_archive(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string header = "zorvel -0\r\n", stream;
  for (auto& [name, data] : files) {
    header += std::to_string(data.size()) + "\t" + name + "\r\n";
    if (data.empty()) continue;
    stream += '\0';
    for (int s = 24; s >= 0; s -= 8) stream += char(data.size() >> s);
    stream += data;
  }
  return header + "\x1a" + stream;
}

TEST(Extraction, CreatesMissingDirectoriesInOrder) {
  TempDir t;
  write_file(t / "dir1/archive.zorvel", level0_archive({{"photos/2008/a.jpg", "jpeg"}, {"top", "t"}}));
  RunResult r = run_zorvel(t.path(), {"-d", "dir1/archive.zorvel"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Extracting 2 file(s) from dir1/archive.zorvel -0\n"
            "Created directory dir1/photos\n"
            "Created directory dir1/photos/2008\n"
            "Extracting dir1/photos/2008/a.jpg 4 -> done   \n"
            "Extracting dir1/top 1 -> done   \n"
            "Time " +
                r.out.substr(r.out.find("Time ") + 5));
  EXPECT_EQ(read_file(t / "dir1/photos/2008/a.jpg"), "jpeg");
  // A missing target directory is made as well.
  RunResult d = run_zorvel(t.path(), {"dir1/archive.zorvel", "new/target"});
  EXPECT_EQ(d.status, 0);
  EXPECT_TRUE(
      contains(d.out, "Created directory new\nCreated directory new/target\nCreated directory new/target/photos\n"));
  EXPECT_EQ(read_file(t / "new/target/top"), "t");
}

TEST(Extraction, ExistingFilesAreComparedNeverOverwritten) {
  TempDir t;
  std::string data = read_file(std::string(ZORVEL_TEST_DATA) + "/files/prose.txt").substr(0, 9000);
  write_file(t / "src/same", data);
  write_file(t / "src/changed", data);
  write_file(t / "src/longer", data);
  write_file(t / "src/shorter", data);
  write_file(t / "src/empty", "");
  write_file(t / "src/empty2", "");
  ASSERT_EQ(run_zorvel(t / "src", {"-1", "../arc", "same", "changed", "longer", "shorter", "empty", "empty2"}).status,
            0);
  std::string changed = data;
  changed[4321] ^= 0x20;
  write_file(t / "out/same", data);
  write_file(t / "out/changed", changed);
  write_file(t / "out/longer", data + "x");
  write_file(t / "out/shorter", data.substr(0, 5000));
  write_file(t / "out/empty", "");
  write_file(t / "out/empty2", "not empty");
  RunResult r = run_zorvel(t.path(), {"arc.zorvel", "out"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.out, "Comparing out/same 9000 -> identical\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Comparing out/changed 9000 -> differ at 4321\nComparing out/longer"));
  EXPECT_TRUE(contains(r.out, "Comparing out/longer 9000 -> file is longer\n"));
  EXPECT_TRUE(contains(r.out, "Comparing out/shorter 9000 -> differ at 5000\n"));
  EXPECT_TRUE(contains(r.out, "Comparing out/empty 0 -> identical\n"));
  EXPECT_TRUE(contains(r.out, "Comparing out/empty2 0 -> file is longer\n"));
  EXPECT_EQ(read_file(t / "out/changed"), changed);
  EXPECT_EQ(read_file(t / "out/shorter"), data.substr(0, 5000));
  // All identical: status 0.
  RunResult same = run_zorvel(t.path(), {"arc.zorvel", "src"});
  EXPECT_EQ(same.status, 0) << same.out;
}

// Each refused name: "Skipping" with the result line on standard output, why
// on standard error, nothing written; ':' is an ordinary byte.
TEST(Extraction, NamesLeadingOutOfTheTargetAreSkipped) {
  struct Case {
    const char* stored;
    const char* line;  // on standard output
    const char* why;   // on standard error, or null when extracted
  };
  const Case cases[] = {
      {"../evil", "Skipping ./../evil 1 -> done   \n", "name would lead out of the target directory"},
      {"x/../../evil2", "Skipping ./x/../../evil2 1 -> done   \n", "name would lead out of the target directory"},
      {"..\\evil4", "Skipping ./..\\evil4 1 -> done   \n", "name would lead out of the target directory"},
      {"", "Skipping ./ 1 -> done   \n", "empty name"},
      {"bad\x01name", "Skipping ./bad?name 1 -> done   \n", "name holds a control character"},
      {"C:evil3", "Extracting ./C:evil3 1 -> done   \n", nullptr},
      {"/abs/ok", "Extracting ./abs/ok 1 -> done   \n", nullptr},
      {"..ok", "Extracting ./..ok 1 -> done   \n", nullptr},
  };
  TempDir t;
  std::vector<std::pair<std::string, std::string>> files;
  for (const Case& c : cases) files.push_back({c.stored, "1"});
  write_file(t / "a/arc.zorvel", level0_archive(files));
  RunResult r = run_zorvel(t / "a", {"arc.zorvel"});
  EXPECT_EQ(r.status, 1) << r.err;
  std::string err;
  for (const Case& c : cases) {
    EXPECT_TRUE(contains(r.out, c.line)) << c.line << r.out;
    if (c.why)
      err += std::string(c.line).substr(9, std::string(c.line).find(" 1 ->") - 9) + ": not extracted: " + c.why + "\n";
  }
  EXPECT_EQ(r.err, err);
  // Only what the archive may create, under the target.
  std::vector<std::string> all;
  for (auto& e : fs::recursive_directory_iterator(t.path())) all.push_back(fs::relative(e.path(), t.path()).string());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"a", "a/..ok", "a/C:evil3", "a/abs", "a/abs/ok", "a/arc.zorvel"}));
}

// A target named like a drive is a directory like any other.
TEST(Extraction, TargetsWithAColonAreOrdinaryDirectories) {
  struct Case {
    std::vector<std::string> args;
    const char* file;
  };
  const Case cases[] = {
      {{"-d", "x:/arc.zorvel"}, "x:/f"},
      {{"arc.zorvel", "y:"}, "y:/f"},
      {{"x:/arc.zorvel", "z:/"}, "z:/f"},
  };
  TempDir t;
  write_file(t / "arc.zorvel", level0_archive({{"f", "data"}}));
  write_file(t / "x:/arc.zorvel", level0_archive({{"f", "data"}}));
  for (const Case& c : cases) {
    RunResult r = run_zorvel(t.path(), c.args);
    EXPECT_EQ(r.status, 0) << c.file << r.err;
    EXPECT_EQ(read_file(t / c.file), "data") << c.file;
  }
}

// Paths that cannot be written: "Skipping" and the result line on standard
// output, the reason on standard error, status 1, and the files after them
// extract.
TEST(Extraction, LinksDirectoriesAndUnwritablePathsAreSkippedWithTheirReason) {
  struct Case {
    std::string stored;
    std::string why;
    bool needs_denial = false;  // run without the permission to write
  };
  const std::string too_long(300, 'L');
  const Case cases[] = {
      {"link", "a symbolic link, never followed"},
      {"dir", "a directory"},
      {"fifo", "not a regular file"},
      {"dirlink/new", "out/dirlink is a symbolic link inside the target"},
      {"dirlink/sub/new", "out/dirlink is a symbolic link inside the target"},
      {"afile/x", "out/afile is a file, not a directory"},
      {"afile/y/z", "out/afile is a file, not a directory"},
      {too_long, "File name too long"},
      {"locked/f", "Permission denied", true},
      {"locked/sub/f", "Permission denied", true},
      {"unreadable", "cannot be read to compare: Permission denied", true},
  };
  for (const Case& c : cases) {
    TempDir t;
    write_file(t / "elsewhere/victim", "keep");
    write_file(t / "arc.zorvel", level0_archive({{c.stored, "data"}, {"after", "a"}}));
    fs::create_directories(t / "out/dir");
    fs::create_directories(t / "out/locked");
    fs::permissions(t / "out/locked", fs::perms::owner_read | fs::perms::owner_exec);
    write_file(t / "out/afile", "f");
    write_file(t / "out/unreadable", "data");
    fs::permissions(t / "out/unreadable", fs::perms::none);
    ASSERT_EQ(mkfifo((t / "out/fifo").c_str(), 0644), 0);
    fs::create_symlink(t / "elsewhere/victim", t / "out/link");
    fs::create_directory_symlink(t / "elsewhere", t / "out/dirlink");
    RunOptions o;
    if (c.needs_denial) {
      run_unprivileged(t, o);
      fs::permissions(t / "out", fs::perms::all);
    }
    RunResult r = run_zorvel(t.path(), {"arc.zorvel", "out"}, o);
    ASSERT_NE(r.status, 126) << "cannot run as an unprivileged user";
    EXPECT_EQ(r.status, 1) << c.stored;
    EXPECT_EQ(r.err, "out/" + c.stored + ": not extracted: " + c.why + "\n") << c.stored;
    EXPECT_TRUE(contains(r.out, "Skipping out/" + c.stored + " 4 -> done   \nExtracting out/after 1 -> done   \n"))
        << r.out;
    EXPECT_EQ(read_file(t / "elsewhere/victim"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(t / "elsewhere"), fs::directory_iterator()), 1);
    fs::permissions(t / "out/locked", fs::perms::owner_all);
  }
}

TEST(Extraction, WriteFailureStopsAtOnceAndRemovesThePartialFile) {
  TempDir t;
  std::string big(300000, 'z');
  write_file(t / "arc.zorvel", level0_archive({{"small", "s"}, {"big", big}}));
  RunOptions small_disk;
  small_disk.file_size_limit = 100000;
  small_disk.terminal_out = true;  // where the progress is shown
  RunResult r = run_zorvel(t.path(), {"arc.zorvel", "out"}, small_disk);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "out/big: File too large")) << r.err;
  EXPECT_EQ(read_file(t / "out/small"), "s");
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "out"), fs::directory_iterator()), 1);
  // The failed write stops the file where it happened (at a third of it):
  // no progress figure of its second half was shown.
  size_t last = r.raw_out.rfind('%');
  ASSERT_NE(last, std::string::npos);
  EXPECT_LT(std::stod(r.raw_out.substr(last - 6, 6)), 40.0) << r.raw_out.substr(last - 6, 7);
  // A "cd" block's nested sequence goes to a temporary file first: a write
  // that fails there is reported as that file's.
  std::string nested = std::string(1, '\0') + be32(150000) + std::string(150000, 'c');
  write_file(t / "cd.zorvel", "zorvel -0\r\n150000\tcd\r\n\x1a\x08" + be32(150000) + nested);
  RunResult cd = run_zorvel(t.path(), {"cd.zorvel", "out"}, small_disk);
  EXPECT_EQ(cd.status, 2);
  EXPECT_EQ(cd.err, "tmpfile: File too large\n");
  EXPECT_FALSE(fs::exists(t / "out/cd"));
}

// Pseudo-random bytes, which level 1 codes at some ten KB per second.
std::string noise(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& ch : s) ch = char((x = x * 1103515245u + 12345u) >> 24);
  return s;
}

// Temporary files of the output directory (name.tmpXXXXXX).
int temporaries_in(const std::string& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().find(".tmp") != std::string::npos;
  return n;
}

// A directory of the stored names swapped for a link to outside the target,
// back and forth, all through an extraction of a tree (the way a local user
// who can write into the target would try it): no file is ever written
// outside, whatever the race hits; each file is extracted whole or skipped.
TEST(Extraction, DirectoriesSwappedForLinksNeverLeadOutside) {
  TempDir t;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 600; i++) {
    files.push_back({"d/f" + std::to_string(i), "data " + std::to_string(i)});
    files.push_back({"d/sub/g" + std::to_string(i), "more " + std::to_string(i)});
  }
  write_file(t / "arc.zorvel", level0_archive(files));
  fs::create_directories(t / "outside");
  fs::create_directories(t / "out/d/sub");
  fs::create_directory_symlink("../outside", t / "out/dlink");
  fs::create_directory_symlink("../../outside", t / "out/d/sublink");
  std::atomic<bool> done{false};
  std::atomic<long> swaps{0};
  std::thread racer([&] {
    const std::string d = t / "out/d", dlink = t / "out/dlink";
    for (long i = 0; i < 5000000 && !done; i++) {
      // Either swap puts a link where a directory of the names was.
      bool top = i % 2 == 0;
      std::string a = top ? d : t / "out/d/sub", b = top ? dlink : t / "out/d/sublink";
      if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) swaps++;
    }
  });
  RunResult r = run_zorvel(t.path(), {"arc.zorvel", "out"});
  done = true;
  racer.join();
  EXPECT_GT(swaps.load(), 1000);
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
  EXPECT_TRUE(fs::is_empty(t / "outside"))
      << std::distance(fs::directory_iterator(t / "outside"), fs::directory_iterator());
  int extracted = 0;
  for (auto& e : fs::recursive_directory_iterator(t / "out")) {
    if (!fs::is_regular_file(fs::symlink_status(e.path()))) continue;
    std::string name = e.path().filename().string();
    ASSERT_TRUE(name[0] == 'f' || name[0] == 'g') << e.path();
    EXPECT_EQ(read_file(e.path()), (name[0] == 'f' ? "data " : "more ") + name.substr(1)) << e.path();
    extracted++;
  }
  int skipped = 0;
  for (size_t p = 0; (p = r.out.find("\nSkipping ", p)) != std::string::npos; p++) skipped++;
  EXPECT_EQ(extracted + skipped, 1200) << r.out;
  EXPECT_GT(extracted, 0);
}

// Something that takes the final name while the file is being extracted is
// never replaced: the extracted copy is dropped and the run reports it.
TEST(Extraction, FileThatAppearsMeanwhileIsKept) {
  TempDir t;
  write_file(t / "in/ls", noise(60000));
  ASSERT_EQ(run_zorvel(t / "in", {"-1", "../arc", "ls"}).status, 0);
  fs::create_directory(t / "out");
  RunningZorvel run = start_zorvel(t.path(), {"arc.zorvel", "out"});
  for (int i = 0; i < 6000 && temporaries_in(t / "out") == 0; i++) usleep(5000);
  write_file(t / "out/ls", "mine");
  RunResult r = finish_zorvel(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "out/ls: appeared while it was extracted; kept as it is\n");
  EXPECT_TRUE(contains(r.out, "Extracting out/ls 60000 -> not written\n")) << r.out;
  EXPECT_EQ(read_file(t / "out/ls"), "mine");
  EXPECT_EQ(temporaries_in(t / "out"), 0);
}

// Every signal that ends the process while it writes: the archive being
// written and the file being extracted live under temporary names, which
// the handlers remove; even SIGKILL, which no handler sees, leaves the old
// archive and no part-written file under a final name.
TEST(Interrupted, NoPartialArchiveOrOutputStays) {
  TempDir t;
  write_file(t / "in/ls", noise(200000));
  ASSERT_EQ(run_zorvel(t / "in", {"-1", "../arc", "ls"}).status, 0);
  write_file(t / "in/ls.zorvel", "the old archive");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGPIPE, SIGKILL}) {
    // The signal comes while level 1 works on the file.
    RunningZorvel c = start_zorvel(t / "in", {"-1", "ls"});
    for (int i = 0; i < 6000 && temporaries_in(t / "in") == 0; i++) usleep(5000);
    kill(c.pid, sig);
    int ended_by = 0;
    finish_zorvel(c, &ended_by);
    EXPECT_EQ(ended_by, sig) << strsignal(sig);
    EXPECT_EQ(read_file(t / "in/ls.zorvel"), "the old archive") << strsignal(sig);
    EXPECT_EQ(temporaries_in(t / "in"), sig == SIGKILL ? 1 : 0) << strsignal(sig);

    RunningZorvel x = start_zorvel(t.path(), {"arc.zorvel", "out"});
    for (int i = 0; i < 6000 && !(fs::exists(t / "out") && temporaries_in(t / "out") > 0); i++) usleep(5000);
    kill(x.pid, sig);
    finish_zorvel(x, &ended_by);
    EXPECT_EQ(ended_by, sig) << strsignal(sig);
    EXPECT_FALSE(fs::exists(t / "out/ls")) << strsignal(sig);
    EXPECT_EQ(temporaries_in(t / "out"), sig == SIGKILL ? 1 : 0) << strsignal(sig);
    fs::remove_all(t / "out");
    for (auto& e : fs::directory_iterator(t / "in"))
      if (e.path().filename() != "ls" && e.path().filename() != "ls.zorvel") fs::remove(e.path());
  }
}

}  // namespace
