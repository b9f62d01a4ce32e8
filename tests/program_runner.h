// Helpers of the whole-program tests: a fresh temporary directory per test,
// one zorvel process per run, its exit status and both output streams.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zorvel-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the process died of a signal
  std::string out;  // standard output with the progress display removed
  std::string err;
  std::string raw_out;
  std::string terminal;  // what the pseudo-terminal showed (RunOptions::terminal_*)
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Removes "Compressing... " with its 15 backspaces and every "ddd.dd%" with
// its 7 backspaces, leaving the lines the program prints around them.
inline std::string without_progress(std::string s) {
  const std::string compressing = "Compressing... ";
  for (size_t p; (p = s.find(compressing)) != std::string::npos;) s.erase(p, compressing.size());
  const std::string back7(7, '\b');
  for (size_t p; (p = s.find(back7)) != std::string::npos;) {
    if (p >= 7 && s[p - 1] == '%') {
      s.erase(p - 7, 14);
    } else {
      s.erase(p, 1);
    }
  }
  for (size_t p; (p = s.find('\b')) != std::string::npos;) s.erase(p, 1);
  return s;
}

struct RunOptions {
  long file_size_limit = -1;     // RLIMIT_FSIZE in bytes, to make writes fail
  long memory_limit = -1;        // RLIMIT_AS in bytes, to make allocations fail
  std::string input;             // standard input (empty: at its end at once)
  std::string bin = ZORVEL_BIN;  // the program to run
  // Standard input or output on a pseudo-terminal that is the run's
  // controlling terminal (raw: no echo, no LF to CR LF). With terminal_in the
  // input is typed at it; with terminal_out raw_out is what it showed.
  bool terminal_in = false;
  bool terminal_out = false;
  int uid = -1;  // user (and group) id to run as; the run exits 126 when that fails
};

// Sets o to run zorvel as a user whom file permissions bind: as root, the
// unprivileged user 65534, with t opened to it; otherwise the user itself.
inline void run_unprivileged(const TempDir& t, RunOptions& o) {
  if (geteuid() != 0) return;
  o.uid = 65534;
  fs::permissions(t.path(), fs::perms::all);
}

// A zorvel process started by start_zorvel, not yet waited for.
struct RunningZorvel {
  pid_t pid = -1;
  std::string io_dir;  // its standard streams, outside every tree a test walks
  int master = -1;     // the pseudo-terminal, when it runs on one
  RunOptions opt;
};

// Starts zorvel in dir with args. A run that takes over 120 s is killed, so a
// hang shows as a failure, not as a stuck suite.
inline RunningZorvel start_zorvel(const std::string& dir, const std::vector<std::string>& args,
                                  const RunOptions& opt = {}) {
  RunningZorvel run;
  run.opt = opt;
  std::string tmpl = (fs::temp_directory_path() / "zorvel-run-XXXXXX").string();
  run.io_dir = mkdtemp(tmpl.data());
  std::string out_path = run.io_dir + "/stdout", err_path = run.io_dir + "/stderr", in_path = run.io_dir + "/stdin";
  std::ofstream(in_path, std::ios::binary) << opt.input;
  bool on_terminal = opt.terminal_in || opt.terminal_out;
  pid_t pid;
  if (on_terminal) {
    termios raw{};
    cfmakeraw(&raw);
    pid = forkpty(&run.master, nullptr, &raw, nullptr);
  } else {
    pid = fork();
  }
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!opt.terminal_in) dup2(in, 0);
    if (!opt.terminal_out) dup2(out, 1);
    dup2(err, 2);
    if (opt.uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(opt.uid)) != 0 || setuid(uid_t(opt.uid)) != 0))
      _exit(126);
    if (opt.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit r{rlim_t(opt.file_size_limit), rlim_t(opt.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    if (opt.memory_limit >= 0) {
      rlimit r{rlim_t(opt.memory_limit), rlim_t(opt.memory_limit)};
      setrlimit(RLIMIT_AS, &r);
    }
    alarm(120);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(opt.bin.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(opt.bin.c_str(), argv.data());
    _exit(127);
  }
  run.pid = pid;
  return run;
}

// Waits for a started run to end; `signal` is the signal that ended it, 0
// when it exited.
inline RunResult finish_zorvel(const RunningZorvel& run, int* signal = nullptr) {
  const RunOptions& opt = run.opt;
  int master = run.master;
  RunResult r;
  if (master >= 0) {
    if (opt.terminal_in) {
      ssize_t typed = write(master, opt.input.data(), opt.input.size());
      (void)typed;
    }
    // Read as it comes, so a full terminal never stops the run; the end of
    // the run's side of it reads as an error.
    char buf[4096];
    for (ssize_t k; (k = read(master, buf, sizeof buf)) > 0;) r.terminal.append(buf, size_t(k));
    close(master);
  }
  int wstatus = 0;
  if (run.pid < 0) {  // no process (or no pseudo-terminal) could be made
    r.err = "zorvel could not be started\n";
    std::error_code ec;
    fs::remove_all(run.io_dir, ec);
    return r;
  }
  waitpid(run.pid, &wstatus, 0);
  if (signal) *signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.raw_out = opt.terminal_out ? r.terminal : read_file(run.io_dir + "/stdout");
  r.out = without_progress(r.raw_out);
  r.err = read_file(run.io_dir + "/stderr");
  std::error_code ec;
  fs::remove_all(run.io_dir, ec);
  return r;
}

// Runs zorvel in dir with args and waits for it.
inline RunResult run_zorvel(const std::string& dir, const std::vector<std::string>& args, const RunOptions& opt = {}) {
  return finish_zorvel(start_zorvel(dir, args, opt));
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
