#include "archive/header.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "archive/file_drivers.h"
#include "archive/run_status.h"
#include "platform/file_system.h"

bool has_control_byte(const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++)
    if (*p < 0x20 || *p == 0x7F) return true;
  return false;
}

std::string printable_name(const char* name) {
  std::string s(name);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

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
  int base;                      // where the stored name begins in every path
  std::string stored_prefix;     // replaces the first `replaced` bytes from base
  int replaced = 0;
  bool archive_exists = false;   // the archive being replaced, never an input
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

int names_equal_nocase(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    int x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return 0;
  }
  return *a == *b;
}

namespace {

[[noreturn]] void header_corrupted(const char* archive_name, long offset) {
  fprintf(stderr, "%s: header corrupted at %ld\n", archive_name, offset);
  throw_message(nullptr);
}

bool line_overflow = false;

// The last line read, also when no line end closed it.
ByteString& line_buffer() {
  static ByteString buffer;
  return buffer;
}

}  // namespace

const char* read_text_line(FILE* f, const char* archive_name) {
  ByteString& text_line_buffer = line_buffer();
  text_line_buffer.assign("");
  text_line_buffer.pop_back();
  line_overflow = false;
  int c;
  int length = 0;
  while ((c = getc(f)) != EOF && c != '\n' && c != 0x1A) {
    if (c == '\r') continue;
    if (++length > kMaxHeaderLine) {
      line_overflow = true;
      if (archive_name) header_corrupted(archive_name, ftell(f));
      break;
    }
    text_line_buffer.push_back(char(c));
  }
  text_line_buffer.push_back(0);
  return c == '\n' ? text_line_buffer.c_str() : nullptr;
}

void write_header(FILE* archive, const char* archive_name, ByteString& header_list, ByteString& path_list,
                  FileList& list) {
  // Checked before the rewind below, which would clear the error flag.
  if (fprintf(archive, "zorvel -%d\r\n%s\x1a", compression_level, header_list.c_str()) < 0 || fflush(archive) != 0) {
    perror(archive_name);
    throw_message(nullptr);
  }
  int n = 0;
  for (const char* p = path_list.c_str(); *p; p++) n += *p == '\n';
  printf("Creating archive %s with %d file(s)...\n", archive_name, n);
  list.n = n;
  list.names.resize(n);
  list.sizes.resize(n);
  // The sizes are read back from the header just written.
  rewind(archive);
  read_text_line(archive, nullptr);
  for (int i = 0; i < n; i++) {
    const char* line = read_text_line(archive, nullptr);
    list.sizes[i] = line ? int(atol(line)) : 0;
  }
  int len = path_list.size();
  list.text.resize(len);
  memcpy(list.text.ptr(), path_list.c_str(), size_t(len));
  int start = 0;
  for (int i = 0, j = 0; j < len && i < n; j++)
    if (list.text[j] == '\n') {
      list.text[j] = 0;
      list.names[i++] = start;
      start = j + 1;
    }
  fseek(archive, 0, SEEK_END);
}

void read_header(FILE* archive, const char* archive_name, FileList& list) {
  const char* first = read_text_line(archive, nullptr);
  const char* line = first ? first : line_buffer().c_str();
  if (strncmp(line, "zorvel -", 8) != 0) {
    fprintf(stderr, "%s: not a %s file\n", archive_name, "zorvel");
    throw_message(nullptr);
  }
  if (line_overflow) header_corrupted(archive_name, ftell(archive));
  // The level is one digit; 9, which no option chooses, is still a level.
  int level = line[8] - '0';
  if (level < 0 || level > 9) header_corrupted(archive_name, 8);
  // A first line cut short by the end byte or the end of the file.
  if (!first) header_corrupted(archive_name, ftell(archive) - (feof(archive) ? 0 : 1));
  compression_level = level;
  int n = 0;
  while (read_text_line(archive, archive_name)) {
    if (ftell(archive) > kMaxHeaderSize) header_corrupted(archive_name, ftell(archive));
    n++;
  }
  printf("Extracting %d file(s) from %s -%d\n", n, archive_name, compression_level);
  long h = ftell(archive);
  if (h > kMaxHeaderSize) header_corrupted(archive_name, h);
  // The header again, with four zero bytes behind it that end every scan.
  list.text.resize(int(h) + 4);
  rewind(archive);
  if (fread(list.text.ptr(), 1, size_t(h), archive) != size_t(h)) header_corrupted(archive_name, h);
  char* buf = list.text.ptr();
  list.n = n;
  list.names.resize(n);
  list.sizes.resize(n);
  // The first line is the magic, the digit and CR LF. (A header without any
  // CR is reported where the first file line would follow the end byte.)
  long p = 0;
  while (buf[p] != '\r' && buf[p] != 0) p++;
  if (buf[p] == '\r' && p != 9) header_corrupted(archive_name, p < 9 ? p : 9);
  p++;
  // Each file line is exactly: decimal size (0 to 2^31 - 1), TAB, name, CR LF.
  for (int i = 0; i < n; i++) {
    if (buf[p] != '\n') header_corrupted(archive_name, p);
    p++;
    long value = 0;
    long digits = p;
    while (buf[p] >= '0' && buf[p] <= '9') {
      value = value * 10 + (buf[p] - '0');
      if (value > INT_MAX) header_corrupted(archive_name, digits);
      p++;
    }
    if (p == digits || buf[p] != '\t') header_corrupted(archive_name, p);
    list.sizes[i] = int(value);
    list.names[i] = int(p + 1);
    p++;
    while (buf[p] != '\r' && buf[p] != '\n' && buf[p] != 0) p++;
    if (buf[p] != '\r') header_corrupted(archive_name, p);
    buf[p] = 0;
    p++;
  }
  // The header ends as it is written: the LF of the last line, then the end
  // byte as the last byte read. Every archive lists at least one file (an
  // empty run writes none), so a list without one is damage too.
  if (buf[p] != '\n') header_corrupted(archive_name, p);
  if (n == 0 || buf[p + 1] != 0x1A || p + 2 != h) header_corrupted(archive_name, p + 1);
  fseek(archive, h, SEEK_SET);
}
