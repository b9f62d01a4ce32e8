// The main of every test executable. The coding state (level-sized maps and
// mixers, model counters, the history buffer) is process-wide and built on
// first use, so each test case needs a fresh process. CTest runs every case
// on its own with a filter naming it; this main then runs that case here.
// Run any other way (no filter, a pattern, several names), it starts itself
// once per selected case with the filter naming that case and reports the
// results like gtest, so the executable also passes when run directly.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kChildMarker = "ZORVEL_TEST_OWN_PROCESS";

// gtest's filter syntax: '*' and '?' wildcards.
bool glob_matches(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') return glob_matches(pattern + 1, name) || (*name && glob_matches(pattern, name + 1));
  return *name && (*pattern == '?' || *pattern == *name) && glob_matches(pattern + 1, name + 1);
}

bool any_matches(const std::string& patterns, const std::string& name) {
  size_t start = 0;
  while (true) {
    size_t end = patterns.find(':', start);
    std::string one = patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (glob_matches(one.c_str(), name.c_str())) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// Positive patterns, then optionally '-' and negative patterns.
bool filter_selects(const std::string& filter, const std::string& name) {
  size_t dash = filter.find('-');
  std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
  std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
  if (positive.empty()) positive = "*";
  return any_matches(positive, name) && !(negative.size() && any_matches(negative, name));
}

bool names_one_case(const std::string& filter) {
  return !filter.empty() && filter.find_first_of("*?:-") == std::string::npos;
}

std::vector<std::string> selected_cases() {
  const std::string filter = GTEST_FLAG_GET(filter);
  const bool disabled_too = GTEST_FLAG_GET(also_run_disabled_tests);
  std::vector<std::string> names;
  const testing::UnitTest& all = *testing::UnitTest::GetInstance();
  for (int s = 0; s < all.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *all.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& info = *suite.GetTestInfo(t);
      std::string name = std::string(suite.name()) + "." + info.name();
      bool disabled = std::strncmp(suite.name(), "DISABLED_", 9) == 0 || std::strncmp(info.name(), "DISABLED_", 9) == 0;
      if ((!disabled || disabled_too) && filter_selects(filter, name)) names.push_back(name);
    }
  }
  return names;
}

struct ChildResult {
  bool passed = false;
  bool skipped = false;
  std::string output;
  std::string reason;
};

// Runs this executable again with the filter naming one case; its standard
// output and error go to one pipe, shown only when the case fails.
ChildResult run_own_process(const std::vector<std::string>& pass_on, const std::string& name) {
  std::vector<std::string> args = pass_on;
  args.push_back("--gtest_filter=" + name);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) {
    result.reason = "cannot make a pipe";
    return result;
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    setenv(kChildMarker, "1", 1);
    execv("/proc/self/exe", argv.data());
    std::perror("execv /proc/self/exe");
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    result.reason = "cannot start a process";
    return result;
  }
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0)
      result.output.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.passed = WEXITSTATUS(status) == 0;
    if (!result.passed) result.reason = "exit status " + std::to_string(WEXITSTATUS(status));
    // A filter that matched nothing in the child also exits 0: insist on the
    // child's own report that the case ran and passed or was skipped.
    result.skipped = result.output.find("[  SKIPPED ] 1 test") != std::string::npos;
    if (result.passed && !result.skipped && result.output.find("[  PASSED  ] 1 test") == std::string::npos) {
      result.passed = false;
      result.reason = "the case did not run";
    }
  } else if (WIFSIGNALED(status)) {
    result.reason = std::string("killed by signal ") + strsignal(WTERMSIG(status));
  }
  return result;
}

int run_each_in_own_process(const std::vector<std::string>& given, const std::vector<std::string>& names) {
  // Flags pass on to the child except the ones this main answers for.
  std::vector<std::string> pass_on;
  for (size_t i = 0; i < given.size(); ++i) {
    const std::string& a = given[i];
    if (i > 0 && (a.rfind("--gtest_filter", 0) == 0 || a.rfind("--gtest_output", 0) == 0)) continue;
    pass_on.push_back(a);
  }
  using Clock = std::chrono::steady_clock;
  auto ms_since = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  };
  const auto start = Clock::now();
  std::printf("[==========] Running %zu tests, each in its own process.\n", names.size());
  std::vector<std::string> failed, skipped;
  for (const std::string& name : names) {
    std::printf("[ RUN      ] %s\n", name.c_str());
    std::fflush(stdout);
    const auto t = Clock::now();
    ChildResult r = run_own_process(pass_on, name);
    if (r.passed && r.skipped) {
      std::printf("[  SKIPPED ] %s (%lld ms)\n", name.c_str(), static_cast<long long>(ms_since(t)));
      skipped.push_back(name);
    } else if (r.passed) {
      std::printf("[       OK ] %s (%lld ms)\n", name.c_str(), static_cast<long long>(ms_since(t)));
    } else {
      std::fwrite(r.output.data(), 1, r.output.size(), stdout);
      std::printf("[  FAILED  ] %s: %s (%lld ms)\n", name.c_str(), r.reason.c_str(),
                  static_cast<long long>(ms_since(t)));
      failed.push_back(name);
    }
    std::fflush(stdout);
  }
  std::printf("[==========] %zu tests ran. (%lld ms total)\n", names.size(), static_cast<long long>(ms_since(start)));
  std::printf("[  PASSED  ] %zu tests.\n", names.size() - failed.size() - skipped.size());
  if (!skipped.empty()) {
    std::printf("[  SKIPPED ] %zu tests, listed below:\n", skipped.size());
    for (const std::string& name : skipped) std::printf("[  SKIPPED ] %s\n", name.c_str());
  }
  if (!failed.empty()) {
    std::printf("[  FAILED  ] %zu tests, listed below:\n", failed.size());
    for (const std::string& name : failed) std::printf("[  FAILED  ] %s\n", name.c_str());
  }
  return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // InitGoogleTest takes its flags out of argv; the children get them all.
  const std::vector<std::string> given(argv, argv + argc);
  testing::InitGoogleTest(&argc, argv);
  const bool in_here = std::getenv(kChildMarker) != nullptr || GTEST_FLAG_GET(list_tests) ||
                       !GTEST_FLAG_GET(internal_run_death_test).empty() || names_one_case(GTEST_FLAG_GET(filter));
  if (in_here) return RUN_ALL_TESTS();
  std::vector<std::string> names = selected_cases();
  if (names.size() <= 1) return RUN_ALL_TESTS();
  return run_each_in_own_process(given, names);
}
