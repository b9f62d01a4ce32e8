// Placeholder block coder: writes and reads plain default blocks.
#include "blocks/block_format.h"

const char* const block_type_names[9] = {"default", "jpeg", "hdr", "1b-image", "8b-image", "24b-image", "audio", "exe", "cd"};
const char* const audio_type_names[4] = {"8b mono", "8b stereo", "16b mono", "16b stereo"};

void encode_block(int type, FILE* in, int len, ArithmeticCoder& coder, int, int, int info) {
  coder.compress_byte(type);
  for (int s = 24; s >= 0; s -= 8) coder.compress_byte(len >> s);
  if (info != -1)
    for (int s = 24; s >= 0; s -= 8) coder.compress_byte(info >> s);
  for (int j = 0; j < len; j++) coder.compress_byte(getc(in));
}

int decompress_blocks(FILE* out, int n, ArithmeticCoder& coder, ExtractMode, int, int, int) {
  int sum = 0;
  while (sum < n) {
    int type = coder.decompress_byte();
    int len = 0;
    for (int i = 0; i < 4; i++) len = len << 8 | coder.decompress_byte();
    if (type >= 3 && type <= 6)
      for (int i = 0; i < 4; i++) coder.decompress_byte();
    for (int j = 0; j < len; j++) putc(coder.decompress_byte(), out);
    sum += len;
  }
  return 0;
}

void show_progress(int, int) {}
