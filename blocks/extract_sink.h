// Where the inverse transforms hand each restored byte: written, compared with
// the next byte of an existing file, or dropped.
#pragma once
#include <cerrno>
#include <cstdio>

#include "blocks/block_format.h"

// A write of an extracted file that failed, with its errno: the driver that
// knows the file's name reports it and removes the part written.
struct OutputWriteError : ZorvelError {
  int error;
};

// Writes one restored byte; a failure stops the file at once rather than
// after the whole of it was decoded.
inline void put_extracted(int x, FILE* out) {
  if (putc(x, out) == EOF) throw OutputWriteError{{nullptr}, errno};
}

// j is the byte's 0-based index within the restored block; compare keeps the
// 1-based position of the first difference in diff (the end of out differs
// from every byte) and reads on after it, so the file stays in step.
inline void extract_byte(int x, int j, FILE* out, ExtractMode mode, int& diff) {
  if (mode == ExtractMode::write) {
    put_extracted(x, out);
  } else if (mode == ExtractMode::compare) {
    int c = getc(out);
    if (c != x && diff == 0) diff = j + 1;
  }
}
