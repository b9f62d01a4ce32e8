// The segmentation driver: asks the detector where each block ends, prints the
// block table, proves the transformed blocks by their inverse and codes them.
#include "blocks/segment.h"

#include <climits>

#include "blocks/block_format.h"
#include "blocks/cd_transform.h"
#include "blocks/detect.h"
#include "blocks/exe_transform.h"
#include "blocks/rgb_transform.h"

namespace {

void print_block_line(const char* name, int type, long len, long begin, long end, int info) {
  printf(" %-11s | %-9s |%10ld bytes [%ld - %ld]", name, block_type_names[type], len, begin, end - 1);
  if (type == kAudioBlock) printf(" (%s)", audio_type_names[info & 3]);
  if (type >= kImage1Block && type <= kImage24Block) printf(" (width: %d)", info);
  if (type == kCdBlock) printf(" (m%d/f%d)", info == 1 ? 1 : 2, info == 3 ? 2 : 1);
  putchar('\n');
}

[[noreturn]] void temp_failed() {
  perror("tmpfile");
  throw_message(nullptr);
}

// Transforms the block [begin, begin + len) of type 5, 7 or 8 into a temporary
// file, checks that the inverse restores exactly the block, and codes the
// transformed form, or the block itself as "default" when the check fails.
void code_transformed(FILE* in, int type, long begin, int len, int info, ArithmeticCoder& coder, ByteString& block_name,
                      int depth, int done, int rest) {
  FILE* tmp = tmpfile();
  if (!tmp) temp_failed();
  if (type == kImage24Block)
    rgb_transform_encode(in, tmp, len);
  else if (type == kExeBlock)
    encode_exe(in, tmp, len, int(begin));
  else
    cd_transform_encode(in, tmp, len, info);
  if (fflush(tmp) != 0 || ferror(tmp)) temp_failed();
  long tlen = ftell(tmp);
  rewind(tmp);
  coder.set_alt_file(tmp);
  fseek(in, begin, SEEK_SET);
  int diff = 0;
  int dlen = -1;
  if (tlen >= 0 && tlen <= INT_MAX) {
    if (type == kImage24Block)
      dlen = rgb_transform_decode(coder, int(tlen), in, ExtractMode::compare, diff);
    else if (type == kExeBlock)
      dlen = decode_exe(coder, int(tlen), in, ExtractMode::compare, diff, 0, 0);
    else
      dlen = cd_transform_decode(tmp, int(tlen), in, ExtractMode::compare, diff);
  }
  coder.set_alt_file(nullptr);
  // The inverse must restore every byte, no more and no fewer, and use up the
  // whole transformed form.
  bool ok = diff == 0 && dlen == len && getc(tmp) == EOF;
  if (!ok) {
    printf("Transform fails at %d, skipping...\n", diff - 1);
    fseek(in, begin, SEEK_SET);
    encode_block(kDefaultBlock, in, len, coder, done, rest, -1);
  } else {
    rewind(tmp);
    if (type == kCdBlock) {
      // A "cd" header has no info; its nested sequence follows at once.
      coder.compress_byte(kCdBlock);
      for (int s = 24; s >= 0; s -= 8) coder.compress_byte(int(tlen >> s));
      compress_segment(tmp, int(tlen), coder, block_name, depth + 1, done, rest);
    } else {
      encode_block(type, tmp, int(tlen), coder, done, rest, type == kImage24Block ? info : -1);
    }
  }
  fclose(tmp);
  fseek(in, begin + len, SEEK_SET);
}

}  // namespace

void compress_segment(FILE* in, int n, ArithmeticCoder& coder, ByteString& block_name, int depth, int done, int rest) {
  int type = kDefaultBlock;
  int counter = 0;
  long begin = ftell(in);
  long end0 = begin + n;
  ByteString prefix(block_name.c_str());
  if (*prefix.c_str()) prefix.append("-");
  if (depth == kMaxBlockDepth) {
    encode_block(kDefaultBlock, in, n, coder, done, rest, -1);
    return;
  }
  rest += n;
  // The detector stores the info of a header's data block or of a "cd" run
  // only when it announces it; the block itself uses it one call later.
  int info = 0;
  while (n > 0) {
    int next = detect_block_type(in, n, type, info);
    long end = ftell(in);
    fseek(in, begin, SEEK_SET);
    if (end > end0) {
      // A block that the detector lets run past the segment becomes one
      // "default" byte; detection resumes after it.
      end = begin + 1;
      type = kDefaultBlock;
    }
    if (next < 0) {
      // The input ended before its listed size: the block runs to where it
      // ended, and the bytes that are missing follow as one "default" block
      // (they read as 255, and encode_block counts them), so that the
      // sequence still covers n bytes. The file driver reports it.
      if (end <= begin || end > end0) {
        end = end0;
        type = kDefaultBlock;
      }
      next = kDefaultBlock;
    }
    int len = int(end - begin);
    if (len > 0) {
      rest -= len;
      block_name.assign(prefix.c_str());
      char number[16];
      snprintf(number, sizeof number, "%d", counter++);
      block_name.append(number);
      print_block_line(block_name.c_str(), type, len, begin, end, info);
      if (block_is_transformed(type))
        code_transformed(in, type, begin, len, info, coder, block_name, depth, done, rest);
      else
        encode_block(type, in, len, coder, done, rest, block_has_info(type) ? info : -1);
      done += len;
    }
    n -= len;
    type = next;
    begin = end;
    fseek(in, end, SEEK_SET);
  }
}
