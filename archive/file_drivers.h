// The per-file drivers: one input file into the coded stream, one archived
// file out of it (written, compared with an existing file, or skipped), and
// the extraction target and output paths.
#pragma once
#include <string>

#include "step/arithmetic_coder.h"

void compress_file(const char* path, int size, ArithmeticCoder& coder);

// Decodes size bytes into, against or past the file at path. An existing file
// is only compared, never overwritten. The stored name begins at name_start:
// its directories are opened one by one from the target and a symbolic link
// among them is never followed (the file is skipped), even one that takes a
// directory's place meanwhile. A new file gets its name only when complete.
// After the last file of the archive the coded stream must end
// (check_stream_end), before that file is finished.
void extract_file(const char* path, int size, ArithmeticCoder& coder, size_t name_start = 0, bool last_file = false);

// Decodes and drops size bytes, reporting the file as "Skipping" under path
// and why on standard error.
void skip_file(const char* path, int size, ArithmeticCoder& coder, const std::string& why, bool last_file = false);

// true only when the directory was created.
bool make_directory(const char* path);

// The prefix put in front of every stored name: the directory argument, or
// the archive name cut at its last separator ("." when it has none), with
// "/" appended unless it is empty.
std::string target_prefix(const char* archive_name, const char* directory_argument);

// The stored name with leading separators dropped. Sets safe to false when
// unsafe_name_problem finds a problem.
std::string output_name(const char* stored, bool& safe);

// Why a stored name must not be extracted (it would lead out of the target
// with a component "..", or cannot name a file: empty, or holding a control
// byte), or null when it may.
const char* unsafe_name_problem(const char* stored);
