// Every archive of tests/data/archives through the program, by the rule its
// name gives (see the README there).
#include <gtest/gtest.h>

#include "tests/program_runner.h"

namespace {

// Every path under root, relative to it.
std::vector<std::string> tree_of(const std::string& root) {
  std::vector<std::string> all;
  for (auto& e : fs::recursive_directory_iterator(root)) all.push_back(fs::relative(e.path(), root).string());
  std::sort(all.begin(), all.end());
  return all;
}

TEST(ArchiveData, EachArchiveEndsAsItsNameSays) {
  int seen = 0;
  for (auto& e : fs::directory_iterator(std::string(ZORVEL_TEST_DATA) + "/archives")) {
    std::string name = e.path().filename().string();
    if (e.path().extension() != ".zorvel") continue;
    seen++;
    TempDir t;
    fs::copy_file(e.path(), t / "arc.zorvel");
    RunResult r = run_zorvel(t.path(), {"arc.zorvel", "target/out"});
    std::vector<std::string> made = fs::exists(t / "target") ? tree_of(t / "target") : std::vector<std::string>{};
    if (name.rfind("good-", 0) == 0) {
      EXPECT_EQ(r.status, 0) << name << r.err;
    } else if (name.rfind("bad-", 0) == 0) {
      EXPECT_EQ(r.status, 2) << name << r.out;
      EXPECT_FALSE(r.err.empty()) << name;
      // Damage seen only at the end of the stream leaves the files before it.
      bool seen_late = name == "bad-trailing-byte.zorvel";
      for (const std::string& m : made)
        EXPECT_TRUE(seen_late || fs::is_directory(t / ("target/" + m))) << name << ": " << m;
    } else {
      EXPECT_EQ(r.status, 1) << name << r.err;
      EXPECT_EQ(made, (std::vector<std::string>{"out", "out/C:evil3", "out/abs", "out/abs/ok"})) << name;
    }
    EXPECT_EQ(tree_of(t.path()), (made.empty() ? std::vector<std::string>{"arc.zorvel"} : [&] {
      std::vector<std::string> v{"arc.zorvel", "target"};
      for (auto& m : made) v.push_back("target/" + m);
      std::sort(v.begin(), v.end());
      return v;
    }())) << name;
  }
  EXPECT_GE(seen, 21);
}

}  // namespace
