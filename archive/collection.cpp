#include "archive/collection.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "archive/file_drivers.h"
#include "archive/names.h"
#include "archive/run_status.h"
#include "platform/file_system.h"

namespace {

void left_out(const char* path, const char* why) {
  fprintf(stderr, "%s: %s, left out\n", printable_name(path).c_str(), why);
  note_incomplete();
}

// Why extraction would not give a file of this stored name back as it was,
// or null when it would.
const char* unstorable_name(const std::string& stored) {
  if (const char* why = unsafe_name_problem(stored.c_str())) return why;
  if (stored.find('\\') != std::string::npos) return "name holds a backslash, which extraction reads as a separator";
  return nullptr;
}

// The state of one argument's walk.
struct Collection {
  CollectedFiles& files;
  int base;                   // where the stored name begins in every path
  std::string stored_prefix;  // replaces the first `replaced` bytes from base
  int replaced = 0;
  bool archive_exists = false;  // the archive being replaced, never an input
  unsigned long long archive_dev = 0, archive_ino = 0;
};

std::string stored_name(const Collection& c, const std::string& path) {
  if (c.replaced == 0) return path.substr(size_t(c.base));
  return c.stored_prefix + path.substr(size_t(c.base + c.replaced));
}

int add_file_entry(Collection& c, const std::string& path) {
  std::string stored = stored_name(c, path);
  if (const char* why = unstorable_name(stored)) {
    left_out(path.c_str(), why);
    return 0;
  }
  unsigned long long dev, ino;
  if (c.archive_exists && file_identity(path.c_str(), dev, ino) && dev == c.archive_dev && ino == c.archive_ino) {
    left_out(path.c_str(), "is the archive being written");
    return 0;
  }
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    left_out(path.c_str(), strerror(errno));
    return 0;
  }
  long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
  fclose(f);
  if (size < 0 || size > INT_MAX) {
    left_out(path.c_str(), size < 0 ? "cannot be sized" : "2 GB or larger");
    return 0;
  }
  std::string clash = c.files.names.take(stored);
  if (!clash.empty()) {
    left_out(path.c_str(), clash.c_str());
    return 0;
  }
  char number[24];
  snprintf(number, sizeof number, "%ld\t", size);
  c.files.header_list.append(number);
  c.files.header_list.append(stored.c_str());
  c.files.header_list.append("\r\n");
  c.files.path_list.append(path.c_str());
  c.files.path_list.append("\n");
  return 1;
}

// Depth first, each subdirectory at the place of its entry, entries in byte
// order. Inside a walk symbolic links to directories are not entered (no
// loops) and only regular files are taken; the argument itself is followed.
// Whatever is left out is reported with its reason, once.
int collect_files(Collection& c, const std::string& path, bool inside_walk) {
  PathKind kind = path_kind(path.c_str(), !inside_walk);
  if (kind == PathKind::directory) {
    std::vector<std::string> entries;
    if (!list_directory(path.c_str(), entries)) {
      left_out(path.c_str(), strerror(errno));
      return 0;
    }
    // Directories are not archived: one without entries would not come back.
    if (entries.empty()) left_out(path.c_str(), "empty directory");
    int count = 0;
    for (const std::string& e : entries) count += collect_files(c, path + "/" + e, true);
    return count;
  }
  if (kind == PathKind::other) {
    const char* why = "not a regular file";
    if (is_symlink(path.c_str())) {
      PathKind target = path_kind(path.c_str(), true);
      why = target == PathKind::directory ? "link to a directory"
            : target == PathKind::missing ? "link to nothing"
                                          : why;
    }
    left_out(path.c_str(), why);
    return 0;
  }
  return add_file_entry(c, path);
}

}  // namespace

std::string StoredNames::take(const std::string& name) {
  if (files.count(name)) return "stored name " + name + " is taken by an earlier file";
  if (directories.count(name)) return "stored name " + name + " is a directory of an earlier file";
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
    if (files.count(name.substr(0, slash)))
      return "stored name " + name + " needs " + name.substr(0, slash) + " as a directory, an earlier file";
  files.insert(name);
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
    directories.insert(name.substr(0, slash));
  return "";
}

int collect_argument(CollectedFiles& files, const char* arg, bool report_missing, const char* archive_id_path) {
  // Names are taken as given: on Linux ':' and '\\' are ordinary bytes.
  std::string name(arg);
  while (!name.empty() && name.back() == '/') name.pop_back();
  size_t slash = name.rfind('/');
  int base = slash == std::string::npos ? 0 : int(slash + 1);
  Collection c{files, base, "", 0};
  // "." and ".." would store names that extraction refuses (".."), or that
  // say nothing about what was archived: store the real directory name.
  std::string last = name.substr(size_t(base));
  if (last == "." || last == "..") {
    std::string real = real_directory_name(name.c_str());
    if (!real.empty()) {
      c.stored_prefix = real;
      c.replaced = int(last.size());
    }
  }
  if (archive_id_path) c.archive_exists = file_identity(archive_id_path, c.archive_dev, c.archive_ino);
  if (path_kind(name.c_str(), true) == PathKind::missing) {
    int error = errno;
    if (is_symlink(name.c_str())) {
      left_out(name.c_str(), "link to nothing");
    } else if (error != ENOENT && error != ENOTDIR) {
      left_out(name.c_str(), strerror(error));  // it may exist: say why it cannot be seen
    } else if (report_missing) {
      fprintf(stderr, "%s: not found, skipping...\n", printable_name(name.c_str()).c_str());
      note_incomplete();
    }
    return 0;
  }
  return collect_files(c, name, false);
}
