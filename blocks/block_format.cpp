// Block coding: one block header and payload at a time through the coder, and
// a whole block sequence back, with the inverse transforms.
#include "blocks/block_format.h"

#include <cerrno>

#include "blocks/cd_transform.h"
#include "blocks/exe_transform.h"
#include "blocks/extract_sink.h"
#include "blocks/rgb_transform.h"

namespace {

void compress_u32(ArithmeticCoder& coder, int x) {
  for (int s = 24; s >= 0; s -= 8) coder.compress_byte(x >> s);
}

// At level 0 the end of the archive inside a block means bytes are missing.
// Above it a stream that needs more bytes than the archive holds may as well
// have been changed earlier, making the decoder read a wrong path: the stream
// cannot tell the two apart.
const char kTruncated[] = "Archive truncated: the coded stream ends early";
const char kOverrun[] = "Archive truncated or damaged: the coded stream needs more bytes than the archive holds";

[[noreturn]] void stream_damage(const char* msg) {
  StreamDamage e;
  e.msg = msg;
  throw e;
}

U32 next_u32(ArithmeticCoder& coder) {
  U32 x = 0;
  for (int i = 0; i < 4; i++) {
    U32 b = U32(read_block_byte(coder));
    x = x << 8 | b;
  }
  return x;
}

[[noreturn]] void damaged_length() { stream_damage("Archive damaged: a block runs past the end of its file"); }

}  // namespace

long segment_input_shortfall = 0;

int read_block_byte(ArithmeticCoder& coder) {
  int c = coder.decompress_byte();
  if (coder.decoding()) {
    if (c < 0) stream_damage(kTruncated);
    if (coder.past_stream_end()) stream_damage(kOverrun);
  }
  return c;
}

void check_stream_end(ArithmeticCoder& coder) {
  switch (coder.stream_end()) {
    case ArithmeticCoder::StreamEnd::exact:
      return;
    case ArithmeticCoder::StreamEnd::bytes_missing:
      stream_damage(kOverrun);
    case ArithmeticCoder::StreamEnd::bytes_after:
      stream_damage("Archive damaged: the coded stream does not end where the archive ends");
    case ArithmeticCoder::StreamEnd::end_differs:
      // A cut of the last bytes and a change of them look alike here.
      stream_damage("Archive truncated or damaged: the coded stream does not end as the compressor ended it");
  }
}

void encode_block(int type, FILE* in, int len, ArithmeticCoder& coder, int done, int rest, int info) {
  coder.compress_byte(type);
  compress_u32(coder, len);
  if (info != -1) compress_u32(coder, info);
  bool shown = progress_display_on();
  if (shown) fputs("Compressing... ", stdout);
  for (int j = done; j < done + len; j++) {
    if (shown && (j & 0xFFF) == 0) show_progress(j, done + len + rest);
    int c = getc(in);
    if (c == EOF) segment_input_shortfall++;
    coder.compress_byte(c);
  }
  if (shown) fputs("\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b", stdout);
}

int decompress_blocks(FILE* out, int n, ArithmeticCoder& coder, ExtractMode mode, int depth, int done, int total) {
  total += n;
  int result = 0;
  int sum = 0;
  while (sum < n) {
    int type = read_block_byte(coder);
    U32 length = next_u32(coder);
    // The info is read only by the models, which follow the header themselves.
    if (block_has_info(type)) next_u32(coder);
    U32 remaining = U32(n - sum);
    int before = result;
    int dlen;
    if (type == kImage24Block) {
      if (length > remaining) damaged_length();
      dlen = rgb_transform_decode(coder, int(length), out, mode, result);
    } else if (type == kExeBlock) {
      if (length < 4 || length - 4 > remaining) damaged_length();
      dlen = decode_exe(coder, int(length), out, mode, result, done + sum, total);
    } else if (type == kCdBlock) {
      if (depth >= kMaxBlockDepth) stream_damage("Archive damaged: \"cd\" blocks nested too deep");
      // The transformed data are at most 2 bytes longer than what they restore.
      if (length > remaining + 2) damaged_length();
      FILE* tmp = tmpfile();
      if (!tmp) {
        perror("tmpfile");
        throw_message(nullptr);
      }
      try {
        decompress_blocks(tmp, int(length), coder, ExtractMode::write, depth + 1, done + sum, total - int(length));
      } catch (const OutputWriteError& e) {
        // A write to this temporary file, not to the file being extracted.
        errno = e.error;
        perror("tmpfile");
        fclose(tmp);
        throw_message(nullptr);
      }
      if (fflush(tmp) != 0 || ferror(tmp)) {
        perror("tmpfile");
        fclose(tmp);
        throw_message(nullptr);
      }
      rewind(tmp);
      dlen = cd_transform_decode(tmp, int(length), out, mode, result);
      fclose(tmp);
    } else {
      if (length > remaining) damaged_length();
      dlen = int(length);
      for (int j = 0; j < dlen; j++) {
        int p = done + sum + j;
        if ((p & 0xFFF) == 0) show_progress(p, total);
        int c = read_block_byte(coder);
        if (mode == ExtractMode::write) {
          put_extracted(c, out);
        } else if (mode == ExtractMode::compare) {
          // Only the first difference counts; once it is found the rest of
          // the sequence is decoded without reading the file.
          if (c != getc(out) && result == 0) {
            result = p + 1;
            mode = ExtractMode::skip;
          }
        }
      }
    }
    // The compressor never writes an empty block, so one would only make a
    // damaged sequence loop without end.
    if (dlen <= 0 || U32(dlen) > remaining) damaged_length();
    // The inverse transforms report a difference within their block.
    if (block_is_transformed(type) && before == 0 && result != 0) result += done + sum;
    sum += dlen;
  }
  return result;
}

namespace {
bool progress_shown = false;
}

void set_progress_display(bool on) { progress_shown = on; }
bool progress_display_on() { return progress_shown; }

void show_progress(int n, int total) {
  if (!progress_display_on()) return;
  printf("%6.2f%%\b\b\b\b\b\b\b", double(n) * 100.0 / (double(total) + 1.0));
  fflush(stdout);
}
