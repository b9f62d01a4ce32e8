// The archive header and file list: writing the header when an archive is
// created, reading it back when one is extracted.
#pragma once
#include <cstdio>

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

// Limits that keep a damaged or hostile header from exhausting memory.
constexpr int kMaxHeaderLine = 1 << 16;
constexpr long kMaxHeaderSize = 1L << 28;
