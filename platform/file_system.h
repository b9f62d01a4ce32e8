// The few operating-system services that the archive layer needs beyond the
// C library: directory walks, lookups that never leave a directory, files
// written under temporary names and removed by the signals that end the
// process, inputs opened without waiting on a FIFO, and wildcard expansion.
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

// Opens an input file for reading, following a symbolic link as the walk
// did. Never waits on a FIFO or device that took the file's place since it
// was listed: null with not_regular set when path is no regular file any
// more, null with errno set when it cannot be opened.
FILE* open_input_file(const char* path, bool& not_regular);

// False (errno set) when path could not be opened for writing as it stands:
// a directory, or an existing file without write permission. A missing path
// passes (creating it beside is what tells).
bool can_replace(const char* path);

// The name of the directory that path resolves to ("" when it cannot be
// resolved, or for the root).
std::string real_directory_name(const char* path);

// Device and inode of path (following links); false when it does not exist.
bool file_identity(const char* path, unsigned long long& dev, unsigned long long& ino);

// Expands an argument that holds '*' or '?' and names no file with glob(3);
// every other argument, and a pattern that matches nothing, is kept as typed.
std::vector<std::string> expand_wildcards(const std::vector<std::string>& args);

// Installs the handlers that remove pending files (below) when SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ or SIGPIPE (the
// reader of standard output went away) ends the process, before any file is
// made. A signal that was ignored when the program started stays ignored.
void install_signal_cleanup();

// An open directory, the base of lookups that never leave it: each step of
// a walk opens one component inside the directory held, and a symbolic link
// is never followed, so swapping a directory for a link meanwhile cannot
// lead the walk anywhere else.
class Directory {
 public:
  Directory() = default;
  Directory(Directory&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  // The directory at path, following symbolic links (a path the user gave).
  bool open(const char* path);
  // The directory `name`, one component other than "..", inside parent;
  // false (errno set: ENOENT when missing) when it is not a directory or is
  // a symbolic link.
  bool open_inside(const Directory& parent, const char* name);
  // What `name` is, a symbolic link not followed (it reads as `other`).
  PathKind kind(const char* name) const;
  bool is_link(const char* name) const;
  // mkdir of one component with mode 0777 (the umask applies); true only
  // when it was created.
  bool make(const char* name) const;
  // Opens the regular file `name` for reading, never through a symbolic link
  // and never waiting on a FIFO. exists tells whether anything is at name.
  FILE* open_regular(const char* name, bool& exists) const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A file written under a temporary name beside its final one and given that
// name only when complete, so that no stop, not even SIGKILL, leaves a
// part-written file under the final name. While it is pending the signals of
// install_signal_cleanup remove it; destroying a pending file removes it.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() { discard(); }

  // Creates the temporary file, opened "wb+" with the mode any new file
  // gets, beside `name` inside dir (name one component), or beside the path
  // `name` when dir is null. dir must stay open until the file is done.
  FILE* create(const Directory* dir, const char* name);
  // Flushes and closes the file, then gives it its name: replacing what is
  // there when replace is true (after an fsync, so that a crash cannot lose
  // both), else never (false with errno EEXIST when something of that name
  // appeared meanwhile). False (errno set) on any failure, and the temporary
  // file is removed.
  bool commit(bool replace);
  // Closes and removes the temporary file.
  void discard();

 private:
  FILE* file_ = nullptr;
  int dir_fd_ = -1;
  std::string temp_;
  std::string name_;
};
