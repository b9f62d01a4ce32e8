// Collecting the input files of a compression from the command-line
// arguments: the walk of directories, the stored names and what is left out.
#pragma once
#include <set>
#include <string>

#include "core/byte_string.h"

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
