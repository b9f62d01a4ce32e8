#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

namespace {

// A stream on fd, opened with O_NONBLOCK (should the name have turned into a
// FIFO, opening must not wait), when it is a regular file; fd is closed
// otherwise, and not_regular tells why.
FILE* regular_file_stream(int fd, bool& not_regular) {
  not_regular = false;
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    not_regular = true;
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

}  // namespace

FILE* open_input_file(const char* path, bool& not_regular) {
  return regular_file_stream(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC), not_regular);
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

// The files that the cleanup signals remove: a slot is filled before the
// file exists and emptied after it is renamed or removed, with the signals
// blocked, so a handler never sees half a slot.
struct PendingSlot {
  volatile sig_atomic_t set = 0;
  int dir_fd = AT_FDCWD;
  char name[PATH_MAX + 1];
};
PendingSlot pending_slots[2];

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGPIPE};

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCleanupSignals) sigaddset(&set, sig);
  return set;
}

void remove_pending_and_die(int sig) {
  for (PendingSlot& slot : pending_slots)
    if (slot.set) unlinkat(slot.dir_fd, slot.name, 0);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered, by the default action, once the handler returns
}

// Blocks the cleanup signals for the life of the object.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set = cleanup_signal_set();
    sigprocmask(SIG_BLOCK, &set, &saved);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved, nullptr); }

 private:
  sigset_t saved;
};

bool hold_slot(int dir_fd, const std::string& name) {
  if (name.size() > PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  for (PendingSlot& slot : pending_slots)
    if (!slot.set) {
      slot.dir_fd = dir_fd;
      std::memcpy(slot.name, name.c_str(), name.size() + 1);
      slot.set = 1;
      return true;
    }
  errno = EMFILE;
  return false;
}

void release_slot(int dir_fd, const std::string& name) {
  for (PendingSlot& slot : pending_slots)
    if (slot.set && slot.dir_fd == dir_fd && name == slot.name) slot.set = 0;
}

// Opens name, one component, inside dir_fd without following a symbolic
// link: openat2 confines the lookup to the directory where the kernel has
// it, openat with O_NOFOLLOW does the same for one component elsewhere.
int open_beneath(int dir_fd, const char* name, int flags) {
  if (std::strchr(name, '/') || std::strcmp(name, "..") == 0 || *name == 0) {
    errno = EINVAL;
    return -1;
  }
  flags |= O_NOFOLLOW | O_CLOEXEC;
#ifdef SYS_openat2
  static bool have_openat2 = true;
  if (have_openat2) {
    open_how how{};
    how.flags = unsigned(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, dir_fd, name, &how, sizeof how);
    // EAGAIN: a rename anywhere on the system raced the confined lookup.
    // The name is one component, so openat with O_NOFOLLOW below is as safe.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EAGAIN)) return int(fd);
    if (errno == ENOSYS) have_openat2 = false;
  }
#endif
  return openat(dir_fd, name, flags);
}

// A name for the temporary file beside `name` (a path or one component):
// name.tmpXXXXXX, or zorvel.tmpXXXXXX in the same directory when that would
// be longer than a file name may be.
std::string temporary_name(const std::string& name) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
    for (unsigned char& r : random) r = static_cast<unsigned char>(std::rand());
  std::string suffix = ".tmp";
  for (unsigned char r : random) suffix += kDigits[r % 62];
  size_t slash = name.rfind('/');
  size_t leaf = slash == std::string::npos ? 0 : slash + 1;
  if (name.size() - leaf + suffix.size() > NAME_MAX) return name.substr(0, leaf) + "zorvel" + suffix;
  return name + suffix;
}

// Gives the file its final name unless something has that name: renameat2
// with RENAME_NOREPLACE, or where the file system lacks it a hard link,
// which never replaces either.
bool rename_no_replace(int dir_fd, const char* from, const char* to) {
  if (renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (linkat(dir_fd, from, dir_fd, to, 0) != 0) return false;
  unlinkat(dir_fd, from, 0);
  return true;
}

}  // namespace

void install_signal_cleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : kCleanupSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_pending_and_die;
    action.sa_mask = cleanup_signal_set();  // one handler at a time
    sigaction(sig, &action, nullptr);
  }
}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Directory::~Directory() {
  if (fd_ >= 0) close(fd_);
}

// O_PATH: the walk needs only search permission on a directory, as a lookup
// through a path does.
bool Directory::open(const char* path) {
  int fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  *this = Directory();
  fd_ = fd;
  return true;
}

bool Directory::open_inside(const Directory& parent, const char* name) {
  int fd = open_beneath(parent.fd_, name, O_PATH | O_DIRECTORY);
  if (fd < 0) {
    // A symbolic link reads as ELOOP or, for O_PATH without openat2, as
    // ENOTDIR: both mean that the walk must not go on.
    return false;
  }
  *this = Directory();
  fd_ = fd;
  return true;
}

PathKind Directory::kind(const char* name) const {
  struct stat st;
  if (fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return PathKind::missing;
  if (S_ISREG(st.st_mode)) return PathKind::regular;
  if (S_ISDIR(st.st_mode)) return PathKind::directory;
  return PathKind::other;
}

bool Directory::is_link(const char* name) const {
  struct stat st;
  return fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool Directory::make(const char* name) const { return mkdirat(fd_, name, 0777) == 0; }

FILE* Directory::open_regular(const char* name, bool& exists) const {
  struct stat st;
  exists = fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists || !S_ISREG(st.st_mode)) return nullptr;
  bool not_regular;
  return regular_file_stream(open_beneath(fd_, name, O_RDONLY | O_NONBLOCK), not_regular);
}

FILE* PendingFile::create(const Directory* dir, const char* name) {
  discard();
  dir_fd_ = dir ? dir->fd() : AT_FDCWD;
  name_ = name;
  // A name the file system cannot hold fails here, not at the rename.
  size_t slash = name_.rfind('/');
  if (name_.size() - (slash == std::string::npos ? 0 : slash + 1) > NAME_MAX) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  for (int attempt = 0; attempt < 100; attempt++) {
    temp_ = temporary_name(name_);
    int fd;
    {
      // The slot is filled before the file exists, so no signal between the
      // two leaves it behind.
      SignalsHeld held;
      if (!hold_slot(dir_fd_, temp_)) return nullptr;
      fd = openat(dir_fd_, temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) release_slot(dir_fd_, temp_);
    }
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    file_ = fdopen(fd, "wb+");
    if (!file_) {
      int saved = errno;
      close(fd);
      unlinkat(dir_fd_, temp_.c_str(), 0);
      SignalsHeld held;
      release_slot(dir_fd_, temp_);
      errno = saved;
    }
    return file_;
  }
  return nullptr;
}

bool PendingFile::commit(bool replace) {
  if (!file_) {
    errno = EBADF;
    return false;
  }
  // A write that failed earlier left only the error flag: EIO then.
  int error = 0;
  if (fflush(file_) != 0)
    error = errno;
  else if (ferror(file_))
    error = EIO;
  else if (replace && fsync(fileno(file_)) != 0)  // what it replaces must not be lost by a crash
    error = errno;
  if (fclose(file_) != 0 && error == 0) error = errno;
  file_ = nullptr;
  if (error == 0) {
    SignalsHeld held;
    bool renamed = replace ? renameat(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) == 0
                           : rename_no_replace(dir_fd_, temp_.c_str(), name_.c_str());
    if (renamed) {
      release_slot(dir_fd_, temp_);
      return true;
    }
    error = errno;
  }
  unlinkat(dir_fd_, temp_.c_str(), 0);
  {
    SignalsHeld held;
    release_slot(dir_fd_, temp_);
  }
  errno = error;
  return false;
}

void PendingFile::discard() {
  if (!file_) return;
  int saved = errno;
  fclose(file_);
  file_ = nullptr;
  unlinkat(dir_fd_, temp_.c_str(), 0);
  {
    SignalsHeld held;
    release_slot(dir_fd_, temp_);
  }
  errno = saved;
}
