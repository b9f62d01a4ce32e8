// The Linux layer's file services: lookups that never follow a link out of a
// directory, files that get their final name only when complete, inputs
// that never wait on a FIFO.
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "tests/program_runner.h"

namespace {

// A directory with one of each kind of entry.
struct Entries : ::testing::Test {
  TempDir t;
  Directory dir;
  void SetUp() override {
    write_file(t / "outside/secret", "s");
    write_file(t / "d/file", "content");
    fs::create_directories(t / "d/sub");
    fs::create_directory_symlink(t / "outside", t / "d/dirlink");
    fs::create_symlink(t / "outside/secret", t / "d/filelink");
    ASSERT_EQ(mkfifo((t / "d/fifo").c_str(), 0644), 0);
    ASSERT_TRUE(dir.open((t / "d").c_str()));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    list_directory((t / "d").c_str(), v);
    return v;
  }
};

TEST_F(Entries, OpenInsideTakesOnlyARealDirectory) {
  struct Case {
    const char* name;
    bool opens;
    int error;  // the errno expected, -1 for any but ENOENT
  };
  const Case cases[] = {
      {"sub", true, 0},           {"dirlink", false, -1}, {"file", false, ENOTDIR}, {"fifo", false, ENOTDIR},
      {"missing", false, ENOENT}, {"..", false, -1},      {"sub/..", false, -1},    {"", false, -1},
  };
  for (const Case& c : cases) {
    Directory inner;
    errno = 0;
    EXPECT_EQ(inner.open_inside(dir, c.name), c.opens) << c.name;
    if (c.error > 0) {
      EXPECT_EQ(errno, c.error) << c.name;
    } else if (!c.opens) {
      // Refused with an error other than ENOENT, so that a walk never
      // makes a directory in a link's place.
      EXPECT_NE(errno, ENOENT) << c.name;
      EXPECT_NE(errno, 0) << c.name;
    }
  }
  Directory sub;
  ASSERT_TRUE(sub.open_inside(dir, "sub"));
  EXPECT_TRUE(sub.make("new"));
  EXPECT_FALSE(sub.make("new"));  // true only when it was created
  EXPECT_TRUE(fs::is_directory(t / "d/sub/new"));
}

TEST_F(Entries, OpenRegularNeverFollowsALinkNorWaits) {
  struct Case {
    const char* name;
    bool opens;
    bool exists;
  };
  const Case cases[] = {{"file", true, true}, {"filelink", false, true}, {"fifo", false, true},
                        {"sub", false, true}, {"dirlink", false, true},  {"missing", false, false}};
  for (const Case& c : cases) {
    bool exists = !c.exists;
    FILE* f = dir.open_regular(c.name, exists);
    EXPECT_EQ(f != nullptr, c.opens) << c.name;
    EXPECT_EQ(exists, c.exists) << c.name;
    if (f) {
      EXPECT_EQ(getc(f), 'c');
      fclose(f);
    }
  }
}

TEST_F(Entries, InputFilesAreRegularFilesOrLinksToThem) {
  struct Case {
    const char* name;
    bool opens;
    bool not_regular;
  };
  const Case cases[] = {{"file", true, false},
                        {"filelink", true, false},
                        {"fifo", false, true},
                        {"sub", false, true},
                        {"missing", false, false}};
  for (const Case& c : cases) {
    bool not_regular = !c.not_regular;
    FILE* f = open_input_file((t / "d/").append(c.name).c_str(), not_regular);
    EXPECT_EQ(f != nullptr, c.opens) << c.name;
    EXPECT_EQ(not_regular, c.not_regular) << c.name;
    if (f) fclose(f);
  }
}

TEST_F(Entries, PendingFileGetsItsNameOnlyWhenComplete) {
  const std::vector<std::string> before = names();
  {
    PendingFile p;
    FILE* f = p.create(&dir, "new");
    ASSERT_NE(f, nullptr);
    fputs("written", f);
    EXPECT_FALSE(fs::exists(t / "d/new"));
    EXPECT_EQ(names().size(), before.size() + 1);  // the temporary file
    ASSERT_TRUE(p.commit(false));
  }
  EXPECT_EQ(read_file(t / "d/new"), "written");
  EXPECT_EQ(names().size(), before.size() + 1);
  // Never over what is there, links included; nothing is left behind.
  for (const char* taken : {"new", "filelink", "dirlink", "sub", "fifo"}) {
    PendingFile p;
    FILE* f = p.create(&dir, taken);
    ASSERT_NE(f, nullptr) << taken;
    fputs("other", f);
    errno = 0;
    EXPECT_FALSE(p.commit(false)) << taken;
    EXPECT_EQ(errno, EEXIST) << taken;
  }
  EXPECT_EQ(read_file(t / "d/new"), "written");
  EXPECT_EQ(read_file(t / "outside/secret"), "s");
  EXPECT_EQ(names().size(), before.size() + 1);
  // Replacing (as the archive does), discarding, and dropping uncommitted.
  {
    PendingFile p;
    fputs("replaced", p.create(&dir, "new"));
    EXPECT_TRUE(p.commit(true));
  }
  EXPECT_EQ(read_file(t / "d/new"), "replaced");
  {
    PendingFile p;
    ASSERT_NE(p.create(&dir, "gone"), nullptr);
    p.discard();
    PendingFile q;
    ASSERT_NE(q.create(nullptr, (t / "d/gone2").c_str()), nullptr);
  }
  EXPECT_EQ(names().size(), before.size() + 1);
}

TEST_F(Entries, PendingFileWithTheLongestNameStillHasATemporaryBeside) {
  std::string longest(255, 'n');
  PendingFile p;
  FILE* f = p.create(&dir, longest.c_str());
  ASSERT_NE(f, nullptr);
  fputs("x", f);
  ASSERT_TRUE(p.commit(false));
  EXPECT_EQ(read_file(t / ("d/" + longest)), "x");
}

}  // namespace
