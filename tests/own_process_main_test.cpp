// The shared test main: run without a filter that names one case, an
// executable runs each selected case in its own process, and a case that
// fails or crashes there fails the run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Process-wide state, as the coding state is: a second case in the same
// process would see 2.
int& cases_in_this_process() {
  static int n = 0;
  return n;
}

TEST(OwnProcess, FirstCaseSeesAFreshProcess) { EXPECT_EQ(++cases_in_this_process(), 1); }
TEST(OwnProcess, SecondCaseSeesAFreshProcess) { EXPECT_EQ(++cases_in_this_process(), 1); }

// Cases that fail or crash only when the run below asks them to.
TEST(OwnProcessOnRequest, Fails) {
  if (std::getenv("ZORVEL_TEST_REQUEST_FAILURE")) FAIL() << "failure on request";
}
TEST(OwnProcessOnRequest, Crashes) {
  if (std::getenv("ZORVEL_TEST_REQUEST_FAILURE")) std::abort();
}

struct SelfRun {
  int status = -1;
  std::string out;
};

// This executable, started as from a shell (not as a case's own process),
// with the given filter and environment settings.
SelfRun run_self(const std::string& env, const std::string& filter) {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(n, 0);
  const std::string cmd =
      "env -u ZORVEL_TEST_OWN_PROCESS " + env + " '" + self + "' '--gtest_filter=" + filter + "' 2>&1";
  SelfRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t got; (got = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, got);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(OwnProcessMain, RunsEachSelectedCaseInItsOwnProcess) {
  const SelfRun r = run_self("", "OwnProcess.*");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Running 2 tests, each in its own process."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[       OK ] OwnProcess.FirstCaseSeesAFreshProcess"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[       OK ] OwnProcess.SecondCaseSeesAFreshProcess"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[  PASSED  ] 2 tests."), std::string::npos) << r.out;
}

TEST(OwnProcessMain, AFailingOrCrashingCaseFailsTheRun) {
  const SelfRun r = run_self("ZORVEL_TEST_REQUEST_FAILURE=1", "OwnProcessOnRequest.*:OwnProcess.First*");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("failure on request"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[  FAILED  ] OwnProcessOnRequest.Fails: exit status 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[  FAILED  ] OwnProcessOnRequest.Crashes: killed by signal"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 tests."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[  FAILED  ] 2 tests, listed below:"), std::string::npos) << r.out;
}

}  // namespace
