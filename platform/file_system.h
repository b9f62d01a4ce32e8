// The few operating-system services that the archive layer needs beyond the
// C library: directory walks, directory creation, safe creation of output
// files, the temporary file an archive is written to, and wildcard expansion.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

enum class PathKind { missing, regular, directory, other };

// What path names. follow = false looks at a symbolic link itself, which then
// reports as `other` unless it leads to a regular file (symlinked files are
// archived as their content; symlinked directories are never entered).
// For `missing`, errno tells why (ENOENT, or EACCES where it cannot be seen).
PathKind path_kind(const char* path, bool follow);

// True when path is a symbolic link.
bool is_symlink(const char* path);

// The entries of a directory except "." and "..", sorted by byte value so that
// archives are reproducible. False when the directory cannot be read.
bool list_directory(const char* path, std::vector<std::string>& names);

// mkdir with mode 0777 (the umask applies); true only when it was created.
bool create_directory(const char* path);

// Creates a new file for writing; never truncates, never follows a symbolic
// link. Null when the path exists or cannot be created.
FILE* create_new_file(const char* path);

// Opens path for reading when it is a readable regular file (a symbolic link
// is not followed). exists tells whether anything is at path at all.
FILE* open_regular_file(const char* path, bool& exists);

// A new temporary file beside target (same directory), opened "wb+", with
// the mode a newly created file would get. Its name is stored in temp_path.
FILE* create_temp_beside(const char* target, std::string& temp_path);

// False (errno set) when path could not be opened for writing as it stands:
// a directory, or an existing file without write permission. A missing path
// passes (creating it beside is what tells).
bool can_replace(const char* path);

// Renames from over to; false (errno set) on failure.
bool replace_file(const char* from, const char* to);

// The name of the directory that path resolves to ("" when it cannot be
// resolved, or for the root).
std::string real_directory_name(const char* path);

// Device and inode of path (following links); false when it does not exist.
bool file_identity(const char* path, unsigned long long& dev, unsigned long long& ino);

// Expands an argument that holds '*' or '?' and names no file with glob(3);
// every other argument, and a pattern that matches nothing, is kept as typed.
std::vector<std::string> expand_wildcards(const std::vector<std::string>& args);

// While set, the file at path is removed when SIGINT, SIGTERM, SIGHUP or
// SIGPIPE (the reader of standard output went away) ends
// the process (a partial archive or output must not stay behind). One path at
// a time; null clears it.
void remove_on_signal(const char* path);
