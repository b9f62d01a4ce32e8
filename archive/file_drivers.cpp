#include "archive/file_drivers.h"

#include <cerrno>
#include <cstring>

#include "archive/names.h"
#include "archive/run_status.h"
#include "blocks/block_format.h"
#include "blocks/extract_sink.h"
#include "blocks/segment.h"
#include "platform/file_system.h"

void compress_file(const char* path, int size, ArithmeticCoder& coder) {
  bool not_regular = false;
  FILE* f = open_input_file(path, not_regular);
  if (!f) {
    if (not_regular)
      fprintf(stderr, "%s: no longer a regular file\n", path);
    else
      perror(path);
    throw_message(nullptr);
  }
  long start = coder.archive_size();
  puts("Block segmentation:");
  ByteString block_name;
  segment_input_shortfall = 0;
  compress_segment(f, size, coder, block_name, 0, 0, 0);
  bool read_error = ferror(f) != 0;
  // A file that grew since it was listed is stored with its listed size.
  bool grew = !read_error && fseek(f, size, SEEK_SET) == 0 && getc(f) != EOF;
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
  if (grew) {
    fprintf(stderr, "%s: file grew while it was compressed; only its first %d bytes are stored\n", path, size);
    note_incomplete();
  }
  printf("Compressed from %ld to %ld bytes.\n", long(size), coder.archive_size() - start);
}

namespace {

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

void skip_file(const char* path, int size, ArithmeticCoder& coder, const std::string& why, bool last_file) {
  fflush(stdout);
  fprintf(stderr, "%s: not extracted: %s\n", printable_name(path).c_str(), why.c_str());
  printf("Skipping %s %ld -> ", printable_name(path).c_str(), long(size));
  decompress_blocks(nullptr, size, coder, ExtractMode::skip, 0, 0, 0);
  if (last_file) check_stream_end(coder);
  print_result(ExtractMode::skip, 0, nullptr);
  note_incomplete();
}

namespace {

// Why an existing path is not compared; error is the errno of opening it.
std::string existing_path_problem(const char* path, int error) {
  if (is_symlink(path)) return "a symbolic link, never followed";
  PathKind kind = path_kind(path, false);
  if (kind == PathKind::directory) return "a directory";
  if (kind != PathKind::regular) return "not a regular file";
  return std::string("cannot be read to compare: ") + strerror(error);
}

// Why the walk cannot go through the directory `shown` (its name in dir).
std::string step_problem(const Directory& dir, const char* name, const std::string& shown, int error) {
  if (dir.is_link(name)) return printable_name(shown.c_str()) + " is a symbolic link inside the target";
  PathKind kind = dir.kind(name);
  if (kind == PathKind::regular) return printable_name(shown.c_str()) + " is a file, not a directory";
  if (kind == PathKind::other) return printable_name(shown.c_str()) + " is not a directory";
  return strerror(error);
}

// Opens the target directory, the part of path before name_start up to its
// last '/' ("." when there is none), creating it and its parents first when
// it is missing. walk_start is where the names walked inside it begin.
bool open_target(const std::string& path, size_t name_start, Directory& target, size_t& walk_start,
                 std::string& problem) {
  size_t slash = name_start == 0 ? std::string::npos : path.rfind('/', name_start - 1);
  walk_start = slash == std::string::npos ? 0 : slash + 1;
  std::string dir = walk_start == 0 ? "." : path.substr(0, walk_start);
  if (target.open(dir.c_str())) return true;
  int error = errno;
  if (error == ENOENT) {
    for (size_t p = 1; p < walk_start; p++)
      if (path[p] == '/') {
        if (make_directory(path.substr(0, p).c_str()))
          printf("Created directory %s\n", path.substr(0, p).c_str());
        else if (errno != EEXIST)
          error = errno;
      }
    if (target.open(dir.c_str())) return true;
    if (errno != ENOENT) error = errno;
  }
  problem = strerror(error);
  return false;
}

// Walks the directories of the stored name one component at a time from
// the target, each opened inside the one before without following a link,
// creating those that are missing, so that no directory swapped for a link
// meanwhile can lead out of the target. Leaves dir at the directory that
// holds the file and returns the file's own name in leaf; false, with the
// reason, when the walk cannot go on.
bool walk_to_file(const std::string& path, size_t name_start, Directory& dir, std::string& leaf, std::string& problem) {
  size_t start;
  if (!open_target(path, name_start, dir, start, problem)) return false;
  for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    std::string component = path.substr(start, slash - start);
    if (component.empty()) continue;  // "a//b" is a/b
    Directory next;
    if (!next.open_inside(dir, component.c_str())) {
      int error = errno;
      if (error == ENOENT) {
        if (dir.make(component.c_str()))
          printf("Created directory %s\n", path.substr(0, slash).c_str());
        else if (errno != EEXIST)
          error = errno;
        if (next.open_inside(dir, component.c_str())) {
          dir = std::move(next);
          continue;
        }
        if (errno != ENOENT) error = errno;
      }
      problem = step_problem(dir, component.c_str(), path.substr(0, slash), error);
      return false;
    }
    dir = std::move(next);
  }
  leaf = path.substr(start);
  if (leaf.empty()) problem = "a directory";
  return !leaf.empty();
}

}  // namespace

void extract_file(const char* path, int size, ArithmeticCoder& coder, size_t name_start, bool last_file) {
  Directory dir;
  std::string leaf, problem;
  if (!walk_to_file(path, name_start, dir, leaf, problem)) {
    skip_file(path, size, coder, problem, last_file);
    return;
  }
  bool exists = false;
  FILE* existing = dir.open_regular(leaf.c_str(), exists);
  if (existing) {
    printf("Comparing %s %ld -> ", path, long(size));
    int diff = decompress_blocks(existing, size, coder, ExtractMode::compare, 0, 0, 0);
    if (last_file) check_stream_end(coder);
    print_result(ExtractMode::compare, diff, existing);
    fclose(existing);
    return;
  }
  if (exists) {
    skip_file(path, size, coder, existing_path_problem(path, errno), last_file);
    return;
  }
  // Written under a temporary name beside the final one, which it gets only
  // when complete; a stop removes it.
  PendingFile pending;
  FILE* out = pending.create(&dir, leaf.c_str());
  if (!out) {
    skip_file(path, size, coder, strerror(errno), last_file);
    return;
  }
  printf("Extracting %s %ld -> ", path, long(size));
  try {
    decompress_blocks(out, size, coder, ExtractMode::write, 0, 0, 0);
  } catch (const OutputWriteError& e) {
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", path, strerror(e.error));
    throw_message(nullptr);
  }
  // The end of the stream is checked before the last file gets its name, so
  // that a damaged end never leaves it looking complete.
  if (last_file) check_stream_end(coder);
  if (!pending.commit(false)) {
    if (errno == EEXIST) {
      // Something of that name appeared meanwhile: it is never replaced.
      puts("not written");
      fflush(stdout);
      fprintf(stderr, "%s: appeared while it was extracted; kept as it is\n", path);
      note_incomplete();
      return;
    }
    fflush(stdout);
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
    // On Linux ':' and '\\' are ordinary bytes: "x:" is a directory like any
    // other, and "a\\b.zorvel" lies in the current directory.
    std::string name(archive_name);
    size_t slash = name.rfind('/');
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
