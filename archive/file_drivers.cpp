#include "archive/file_drivers.h"

#include <unistd.h>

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

void skip_file(const char* path, int size, ArithmeticCoder& coder) {
  printf("Skipping %s %ld -> ", printable_name(path).c_str(), long(size));
  decompress_blocks(nullptr, size, coder, ExtractMode::skip, 0, 0, 0);
  print_result(ExtractMode::skip, 0, nullptr);
  note_incomplete();
}

namespace {

// True when a directory of the stored name inside path is a symbolic link.
bool link_inside_name(const char* path, size_t name_start) {
  for (const char* p = path + name_start; *p; p++)
    if (*p == '/' || *p == '\\') {
      std::string dir(path, size_t(p - path));
      if (is_symlink(dir.c_str())) return true;
    }
  return false;
}

}  // namespace

void extract_file(const char* path, int size, ArithmeticCoder& coder, size_t name_start) {
  if (link_inside_name(path, name_start)) {
    skip_file(path, size, coder);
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
  FILE* out = exists ? nullptr : create_new_file(path);
  if (!out && !exists) {
    for (const char* p = path; *p; p++)
      if ((*p == '/' || *p == '\\') && p > path) {
        std::string dir(path, size_t(p - path));
        if (make_directory(dir.c_str())) printf("Created directory %s\n", dir.c_str());
      }
    out = create_new_file(path);
  }
  if (!out) {
    skip_file(path, size, coder);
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
    std::string name(archive_name);
    prefix = ".";
    for (size_t i = name.size(); i-- > 0;) {
      if (name[i] == '/' || name[i] == '\\') {
        prefix = name.substr(0, i);
        break;
      }
      if (i == 1 && name[1] == ':') {
        prefix = name.substr(0, 2);
        break;
      }
    }
  }
  bool bare_drive = prefix.size() == 2 && prefix[1] == ':';
  if (!prefix.empty() && !bare_drive) prefix += "/";
  return prefix;
}

std::string output_name(const char* stored, bool& safe) {
  while (*stored == '/' || *stored == '\\') stored++;
  std::string name(stored);
  safe = !name.empty() && !has_control_byte(stored) && !(name.size() > 1 && name[1] == ':');
  size_t start = 0;
  while (safe && start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) safe = false;
    start = end + 1;
  }
  return name;
}
