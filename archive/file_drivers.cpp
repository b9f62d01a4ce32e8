#include "archive/file_drivers.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive/header.h"
#include "archive/run_status.h"
#include "blocks/block_format.h"
#include "blocks/segment.h"
#include "platform/file_system.h"

void compress_file(const char* path, int size, ArithmeticCoder& coder) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    perror(path);
    throw_message(nullptr);
  }
  long start = coder.archive_size();
  puts("Block segmentation:");
  ByteString block_name;
  segment_input_shortfall = 0;
  compress_segment(f, size, coder, block_name, 0, 0, 0);
  bool read_error = ferror(f) != 0;
  fclose(f);
  fflush(stdout);  // the progress display's backspaces, before a message
  if (read_error) {
    fprintf(stderr, "%s: read error\n", path);
    throw_message(nullptr);
  }
  // A file that shrank since it was listed was completed with 255 bytes (the
  // header holds its size); say so, as the extracted copy will differ.
  if (segment_input_shortfall > 0) {
    fprintf(stderr, "%s: file ended %ld bytes before its listed size of %d; they are stored as 0xFF bytes\n", path,
            segment_input_shortfall, size);
    note_incomplete();
  }
  printf("Compressed from %ld to %ld bytes.\n", long(size), coder.archive_size() - start);
}

namespace {

// A file this run is creating: removed again unless it was finished, so a
// fatal stop never leaves a partial output behind.
class CreatedFile {
 public:
  CreatedFile(FILE* f, const char* path) : file(f), name(path) { remove_on_signal(path); }
  ~CreatedFile() {
    remove_on_signal(nullptr);
    if (file) {
      fclose(file);
      unlink(name.c_str());
    }
  }
  // Closes the finished file; false (file removed) when a write failed.
  bool finish() {
    remove_on_signal(nullptr);
    bool ok = fflush(file) == 0 && !ferror(file);
    ok = fclose(file) == 0 && ok;
    file = nullptr;
    if (!ok) unlink(name.c_str());
    return ok;
  }

 private:
  FILE* file;
  std::string name;
};

void print_result(ExtractMode mode, int diff, FILE* existing) {
  if (mode == ExtractMode::compare) {
    if (diff == 0 && getc(existing) != EOF) {
      puts("file is longer");
      note_incomplete();
    } else if (diff > 0) {
      printf("differ at %d\n", diff - 1);
      note_incomplete();
    } else {
      puts("identical");
    }
  } else {
    puts("done   ");
  }
}

}  // namespace

void skip_file(const char* path, int size, ArithmeticCoder& coder, const std::string& why) {
  fflush(stdout);
  fprintf(stderr, "%s: not extracted: %s\n", printable_name(path).c_str(), why.c_str());
  printf("Skipping %s %ld -> ", printable_name(path).c_str(), long(size));
  decompress_blocks(nullptr, size, coder, ExtractMode::skip, 0, 0, 0);
  print_result(ExtractMode::skip, 0, nullptr);
  note_incomplete();
}

namespace {

// The first directory of the stored name inside path that is a symbolic
// link, or "" when there is none.
std::string link_inside_name(const char* path, size_t name_start) {
  for (const char* p = path + name_start; *p; p++)
    if (*p == '/' || *p == '\\') {
      std::string dir(path, size_t(p - path));
      if (is_symlink(dir.c_str())) return dir;
    }
  return "";
}

// Why an existing path is not compared; error is the errno of opening it.
std::string existing_path_problem(const char* path, int error) {
  if (is_symlink(path)) return "a symbolic link, never followed";
  PathKind kind = path_kind(path, false);
  if (kind == PathKind::directory) return "a directory";
  if (kind != PathKind::regular) return "not a regular file";
  return std::string("cannot be read to compare: ") + strerror(error);
}

// Why path could not be created; error is the errno of the last attempt,
// directory_error that of the first directory that could not be made (0).
std::string creation_problem(const char* path, int error, int directory_error) {
  if (error == ENOTDIR)
    for (const char* p = path; *p; p++)
      if (*p == '/' && p > path) {
        std::string dir(path, size_t(p - path));
        PathKind kind = path_kind(dir.c_str(), true);
        if (kind == PathKind::regular) return dir + " is a file, not a directory";
        if (kind == PathKind::other) return dir + " is not a directory";
      }
  if (error == ENOENT && directory_error != 0) error = directory_error;
  return strerror(error);
}

}  // namespace

void extract_file(const char* path, int size, ArithmeticCoder& coder, size_t name_start) {
  std::string link = link_inside_name(path, name_start);
  if (!link.empty()) {
    skip_file(path, size, coder, printable_name(link.c_str()) + " is a symbolic link inside the target");
    return;
  }
  bool exists = false;
  FILE* existing = open_regular_file(path, exists);
  if (existing) {
    printf("Comparing %s %ld -> ", path, long(size));
    int diff = decompress_blocks(existing, size, coder, ExtractMode::compare, 0, 0, 0);
    print_result(ExtractMode::compare, diff, existing);
    fclose(existing);
    return;
  }
  if (exists) {
    skip_file(path, size, coder, existing_path_problem(path, errno));
    return;
  }
  FILE* out = create_new_file(path);
  int directory_error = 0;
  if (!out) {
    for (const char* p = path; *p; p++)
      if ((*p == '/' || *p == '\\') && p > path) {
        std::string dir(path, size_t(p - path));
        if (make_directory(dir.c_str()))
          printf("Created directory %s\n", dir.c_str());
        else if (errno != EEXIST && directory_error == 0)
          directory_error = errno;
      }
    out = create_new_file(path);
  }
  if (!out) {
    skip_file(path, size, coder, creation_problem(path, errno, directory_error));
    return;
  }
  CreatedFile guard(out, path);
  printf("Extracting %s %ld -> ", path, long(size));
  decompress_blocks(out, size, coder, ExtractMode::write, 0, 0, 0);
  if (!guard.finish()) {
    perror(path);
    throw_message(nullptr);
  }
  print_result(ExtractMode::write, 0, nullptr);
}

bool make_directory(const char* path) { return create_directory(path); }

std::string target_prefix(const char* archive_name, const char* directory_argument) {
  std::string prefix;
  if (directory_argument) {
    prefix = directory_argument;
  } else {
    // On Linux ':' is an ordinary byte: "x:" is a directory like any other.
    std::string name(archive_name);
    size_t slash = name.find_last_of("/\\");
    prefix = slash == std::string::npos ? "." : name.substr(0, slash);
  }
  if (!prefix.empty()) prefix += "/";
  return prefix;
}

const char* unsafe_name_problem(const char* stored) {
  while (*stored == '/' || *stored == '\\') stored++;
  std::string name(stored);
  if (name.empty()) return "empty name";
  if (has_control_byte(stored)) return "name holds a control character";
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return "name would lead out of the target directory";
    start = end + 1;
  }
  return nullptr;
}

std::string output_name(const char* stored, bool& safe) {
  safe = unsafe_name_problem(stored) == nullptr;
  while (*stored == '/' || *stored == '\\') stored++;
  return stored;
}
