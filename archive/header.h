// The archive header and file list: collecting input files from the command
// line, writing the header when an archive is created, reading it back when
// one is extracted.
#pragma once
#include <cstdio>
#include <set>
#include <string>

#include "core/byte_string.h"
#include "core/tracked_array.h"

// The files of a run: names[i] is an offset into `text` (full paths when
// compressing, stored names when extracting), sizes[i] the size from the
// header.
struct FileList {
  int n = 0;
  TrackedArray<int> names;
  TrackedArray<int> sizes;
  TrackedArray<char> text;
  const char* name(int i) const { return text.ptr() + names[i]; }
};

// A stored name that the header cannot carry: a byte below 0x20 or 0x7F
// (CR, LF and 0x1A would break the header's lines).
bool has_control_byte(const char* name);
// The name as it may be shown on a terminal: control bytes become '?'.
std::string printable_name(const char* name);

// The stored names collected so far. Two files may not share a name, nor may
// one file's name be a directory of another's: extraction could give back
// only the first.
class StoredNames {
 public:
  // Takes name; when it clashes with an earlier one, returns why instead
  // (and takes nothing).
  std::string take(const std::string& name);

 private:
  std::set<std::string> files, directories;
};

// The inputs of a compression: the file lines of the header and the full
// paths, in collection order, and the stored names they take.
struct CollectedFiles {
  ByteString header_list;
  ByteString path_list;
  StoredNames names;
};

// Adds every regular file at or under one command-line argument (trailing
// '/' removed, otherwise as given) to files; returns how many. Everything
// left out is reported on standard error with its reason; a missing
// argument only when report_missing. Files that are the archive itself (same
// device and inode as `archive_id_path`, when that exists) are left out.
int collect_argument(CollectedFiles& files, const char* arg, bool report_missing, const char* archive_id_path);

// Writes "zorvel -%d\r\n%s\x1a" to archive, prints the creating line and fills
// the list from path_list and the header just written. The archive is left at
// its end, where the coded stream begins.
void write_header(FILE* archive, const char* archive_name, ByteString& header_list, ByteString& path_list,
                  FileList& list);

// Reads the header of archive: sets compression_level, prints the extracting
// line and fills the list with the stored names and sizes; leaves the archive
// at the first byte of the coded stream. Stops the run with a message when
// the file is not an archive or its header is damaged.
void read_header(FILE* archive, const char* archive_name, FileList& list);

// The next line of f without its line end (CR is dropped anywhere), or null
// at the end byte 0x1A or the end of the file. The text stays valid until the
// next call. Lines longer than kMaxHeaderLine stop the run as a damaged
// header.
const char* read_text_line(FILE* f, const char* archive_name);

// 1 when a and b are equal ignoring the case of A to Z only, else 0.
int names_equal_nocase(const char* a, const char* b);

// Limits that keep a damaged or hostile header from exhausting memory.
constexpr int kMaxHeaderLine = 1 << 16;
constexpr long kMaxHeaderSize = 1L << 28;
