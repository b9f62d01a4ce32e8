#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

PathKind path_kind(const char* path, bool follow) {
  struct stat st;
  if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) return PathKind::missing;
  if (!follow && S_ISLNK(st.st_mode)) {
    struct stat target;
    if (stat(path, &target) == 0 && S_ISREG(target.st_mode)) return PathKind::regular;
    return PathKind::other;
  }
  if (S_ISREG(st.st_mode)) return PathKind::regular;
  if (S_ISDIR(st.st_mode)) return PathKind::directory;
  return PathKind::other;
}

bool is_symlink(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool list_directory(const char* path, std::vector<std::string>& names) {
  names.clear();
  DIR* d = opendir(path);
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return true;
}

bool create_directory(const char* path) { return mkdir(path, 0777) == 0; }

FILE* create_new_file(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (!f) close(fd);
  return f;
}

FILE* open_regular_file(const char* path, bool& exists) {
  struct stat st;
  exists = lstat(path, &st) == 0;
  if (!exists || !S_ISREG(st.st_mode)) return nullptr;
  // O_NONBLOCK: should the path turn into a FIFO meanwhile, opening must not wait.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

FILE* create_temp_beside(const char* target, std::string& temp_path) {
  temp_path = std::string(target) + ".tmpXXXXXX";
  int fd = mkstemp(temp_path.data());
  if (fd < 0) return nullptr;
  // mkstemp gives 0600; the archive gets the mode of any new file.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  FILE* f = fdopen(fd, "wb+");
  if (!f) {
    close(fd);
    unlink(temp_path.c_str());
  }
  return f;
}

bool can_replace(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return true;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  return access(path, W_OK) == 0;
}

bool replace_file(const char* from, const char* to) { return rename(from, to) == 0; }

std::string real_directory_name(const char* path) {
  char* real = realpath(path, nullptr);
  if (!real) return "";
  std::string s(real);
  free(real);
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

bool file_identity(const char* path, unsigned long long& dev, unsigned long long& ino) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

std::vector<std::string> expand_wildcards(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    struct stat st;
    if (a.find_first_of("*?") == std::string::npos || lstat(a.c_str(), &st) == 0) {
      out.push_back(a);
      continue;
    }
    glob_t g;
    if (glob(a.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
      for (size_t i = 0; i < g.gl_pathc; i++) out.emplace_back(g.gl_pathv[i]);
    } else {
      out.push_back(a);
    }
    globfree(&g);
  }
  return out;
}

namespace {

char pending_path[PATH_MAX + 1];
volatile sig_atomic_t pending_set = 0;

void remove_pending_and_die(int sig) {
  if (pending_set) unlink(pending_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void remove_on_signal(const char* path) {
  static bool installed = false;
  if (!installed) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, remove_pending_and_die);
    installed = true;
  }
  pending_set = 0;
  if (!path || std::strlen(path) > PATH_MAX) return;
  std::strcpy(pending_path, path);
  pending_set = 1;
}
