// Extraction through the program: output paths and directories, comparison
// with existing files (never overwritten), names that would lead out of the
// target, links and failed writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/program_runner.h"

namespace {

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
            "Time " + r.out.substr(r.out.find("Time ") + 5));
  EXPECT_EQ(read_file(t / "dir1/photos/2008/a.jpg"), "jpeg");
  // A missing target directory is made as well.
  RunResult d = run_zorvel(t.path(), {"dir1/archive.zorvel", "new/target"});
  EXPECT_EQ(d.status, 0);
  EXPECT_TRUE(contains(d.out, "Created directory new\nCreated directory new/target\nCreated directory new/target/photos\n"));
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
  ASSERT_EQ(run_zorvel(t / "src", {"-1", "../arc", "same", "changed", "longer", "shorter", "empty", "empty2"}).status, 0);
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
    if (c.why) err += std::string(c.line).substr(9, std::string(c.line).find(" 1 ->") - 9) + ": not extracted: " + c.why + "\n";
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

TEST(Extraction, WriteFailureRemovesThePartialFile) {
  TempDir t;
  std::string big(300000, 'z');
  write_file(t / "arc.zorvel", level0_archive({{"small", "s"}, {"big", big}}));
  RunOptions small_disk;
  small_disk.file_size_limit = 100000;
  RunResult r = run_zorvel(t.path(), {"arc.zorvel", "out"}, small_disk);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "out/big: File too large")) << r.err;
  EXPECT_EQ(read_file(t / "out/small"), "s");
  EXPECT_FALSE(fs::exists(t / "out/big"));
}

}  // namespace

namespace {

// Starts zorvel in dir and ends it with SIGTERM as soon as `started` (a file
// it creates) exists; returns the signal that ended it (0 when it exited by
// itself first).
template <class Started>
int interrupted_run(const std::string& dir, const std::vector<std::string>& args, Started started) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv{const_cast<char*>(ZORVEL_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZORVEL_BIN, argv.data());
    _exit(127);
  }
  int wstatus = 0;
  for (int i = 0; i < 6000 && !started(); i++) {
    if (waitpid(pid, &wstatus, WNOHANG) == pid) return 0;
    usleep(10000);
  }
  kill(pid, SIGTERM);
  waitpid(pid, &wstatus, 0);
  return WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
}

TEST(Interrupted, NoPartialArchiveOrOutputStays) {
  TempDir t;
  // 200 KB of pseudo-random bytes: level 1 codes them in seconds.
  std::string noise(200000, '\0');
  uint32_t x = 12345;
  for (char& ch : noise) ch = char((x = x * 1103515245u + 12345u) >> 24);
  write_file(t / "in/ls", noise);
  write_file(t / "in/ls.zorvel", "the old archive");
  // The signal comes while level 1 works on the file.
  auto temp_exists = [&] {
    for (auto& e : fs::directory_iterator(t / "in"))
      if (e.path().filename().string().rfind("ls.zorvel.tmp", 0) == 0) return true;
    return false;
  };
  EXPECT_EQ(interrupted_run(t / "in", {"-1", "ls"}, temp_exists), SIGTERM);
  EXPECT_EQ(read_file(t / "in/ls.zorvel"), "the old archive");
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "in"), fs::directory_iterator()), 2);
  ASSERT_EQ(run_zorvel(t / "in", {"-1", "../arc", "ls"}).status, 0);
  EXPECT_EQ(interrupted_run(t.path(), {"arc.zorvel", "out"}, [&] { return fs::exists(t / "out/ls"); }), SIGTERM);
  EXPECT_TRUE(fs::is_directory(t / "out"));
  EXPECT_FALSE(fs::exists(t / "out/ls"));
}

}  // namespace
