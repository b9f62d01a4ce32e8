#include "archive/header.h"

#include <climits>
#include <cstring>

#include "archive/run_status.h"
#include "core/coding_state.h"

namespace {

[[noreturn]] void header_corrupted(const char* archive_name, long offset) {
  fprintf(stderr, "%s: header corrupted at %ld\n", archive_name, offset);
  throw_message(nullptr);
}

bool line_overflow = false;

// The last line read, also when no line end closed it.
ByteString& line_buffer() {
  static ByteString buffer;
  return buffer;
}

}  // namespace

const char* read_text_line(FILE* f, const char* archive_name) {
  ByteString& text_line_buffer = line_buffer();
  text_line_buffer.assign("");
  text_line_buffer.pop_back();
  line_overflow = false;
  int c;
  int length = 0;
  while ((c = getc(f)) != EOF && c != '\n' && c != 0x1A) {
    if (c == '\r') continue;
    if (++length > kMaxHeaderLine) {
      line_overflow = true;
      if (archive_name) header_corrupted(archive_name, ftell(f));
      break;
    }
    text_line_buffer.push_back(char(c));
  }
  text_line_buffer.push_back(0);
  return c == '\n' ? text_line_buffer.c_str() : nullptr;
}

void write_header(FILE* archive, const char* archive_name, ByteString& header_list, ByteString& path_list,
                  FileList& list) {
  // Checked before the rewind below, which would clear the error flag.
  if (fprintf(archive, "zorvel -%d\r\n%s\x1a", compression_level, header_list.c_str()) < 0 || fflush(archive) != 0) {
    perror(archive_name);
    throw_message(nullptr);
  }
  int n = 0;
  for (const char* p = path_list.c_str(); *p; p++) n += *p == '\n';
  printf("Creating archive %s with %d file(s)...\n", archive_name, n);
  list.n = n;
  list.names.resize(n);
  list.sizes.resize(n);
  // The sizes are read back from the header just written.
  rewind(archive);
  read_text_line(archive, nullptr);
  for (int i = 0; i < n; i++) {
    const char* line = read_text_line(archive, nullptr);
    list.sizes[i] = line ? int(atol(line)) : 0;
  }
  int len = path_list.size();
  list.text.resize(len);
  memcpy(list.text.ptr(), path_list.c_str(), size_t(len));
  int start = 0;
  for (int i = 0, j = 0; j < len && i < n; j++)
    if (list.text[j] == '\n') {
      list.text[j] = 0;
      list.names[i++] = start;
      start = j + 1;
    }
  fseek(archive, 0, SEEK_END);
}

void read_header(FILE* archive, const char* archive_name, FileList& list) {
  const char* first = read_text_line(archive, nullptr);
  const char* line = first ? first : line_buffer().c_str();
  if (strncmp(line, "zorvel -", 8) != 0) {
    fprintf(stderr, "%s: not a %s file\n", archive_name, "zorvel");
    throw_message(nullptr);
  }
  if (line_overflow) header_corrupted(archive_name, ftell(archive));
  // The level is one digit; 9, which no option chooses, is still a level.
  int level = line[8] - '0';
  if (level < 0 || level > 9) header_corrupted(archive_name, 8);
  // A first line cut short by the end byte or the end of the file.
  if (!first) header_corrupted(archive_name, ftell(archive) - (feof(archive) ? 0 : 1));
  compression_level = level;
  int n = 0;
  while (read_text_line(archive, archive_name)) {
    if (ftell(archive) > kMaxHeaderSize) header_corrupted(archive_name, ftell(archive));
    n++;
  }
  printf("Extracting %d file(s) from %s -%d\n", n, archive_name, compression_level);
  long h = ftell(archive);
  if (h > kMaxHeaderSize) header_corrupted(archive_name, h);
  // The header again, with four zero bytes behind it that end every scan.
  list.text.resize(int(h) + 4);
  rewind(archive);
  if (fread(list.text.ptr(), 1, size_t(h), archive) != size_t(h)) header_corrupted(archive_name, h);
  char* buf = list.text.ptr();
  list.n = n;
  list.names.resize(n);
  list.sizes.resize(n);
  // The first line is the magic, the digit and CR LF. (A header without any
  // CR is reported where the first file line would follow the end byte.)
  long p = 0;
  while (buf[p] != '\r' && buf[p] != 0) p++;
  if (buf[p] == '\r' && p != 9) header_corrupted(archive_name, p < 9 ? p : 9);
  p++;
  // Each file line is exactly: decimal size (0 to 2^31 - 1), TAB, name, CR LF.
  for (int i = 0; i < n; i++) {
    if (buf[p] != '\n') header_corrupted(archive_name, p);
    p++;
    long value = 0;
    long digits = p;
    while (buf[p] >= '0' && buf[p] <= '9') {
      value = value * 10 + (buf[p] - '0');
      if (value > INT_MAX) header_corrupted(archive_name, digits);
      p++;
    }
    if (p == digits || buf[p] != '\t') header_corrupted(archive_name, p);
    list.sizes[i] = int(value);
    list.names[i] = int(p + 1);
    p++;
    while (buf[p] != '\r' && buf[p] != '\n' && buf[p] != 0) p++;
    if (buf[p] != '\r') header_corrupted(archive_name, p);
    buf[p] = 0;
    p++;
  }
  // The header ends as it is written: the LF of the last line, then the end
  // byte as the last byte read. Every archive lists at least one file (an
  // empty run writes none), so a list without one is damage too.
  if (buf[p] != '\n') header_corrupted(archive_name, p);
  if (n == 0 || buf[p + 1] != 0x1A || p + 2 != h) header_corrupted(archive_name, p + 1);
  fseek(archive, h, SEEK_SET);
}
