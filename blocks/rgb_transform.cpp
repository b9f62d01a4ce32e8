// The "24b-image" transform: each byte triple x0 x1 x2 (blue, green, red in
// BMP and TGA) becomes x1, x1 - x2, x1 - x0, so the image model sees the
// middle plane and two differences that are mostly small. Triples count from
// the block's first byte; the last len % 3 bytes stay as they are.
#include "blocks/rgb_transform.h"

#include "blocks/extract_sink.h"

void rgb_transform_encode(FILE* in, FILE* out, int len) {
  for (int k = 0; k < len / 3; k++) {
    int x0 = getc(in);
    int x1 = getc(in);
    int x2 = getc(in);
    putc(x1 & 0xFF, out);
    putc((x1 - x2) & 0xFF, out);
    putc((x1 - x0) & 0xFF, out);
  }
  for (int j = 0; j < len % 3; j++) putc(getc(in) & 0xFF, out);
}

int rgb_transform_decode(ArithmeticCoder& coder, int len, FILE* out, ExtractMode mode, int& diff) {
  int j = 0;
  for (int k = 0; k < len / 3; k++) {
    int g = read_block_byte(coder);
    int d1 = read_block_byte(coder);
    int d2 = read_block_byte(coder);
    extract_byte((g - d2) & 0xFF, j++, out, mode, diff);
    extract_byte(g & 0xFF, j++, out, mode, diff);
    extract_byte((g - d1) & 0xFF, j++, out, mode, diff);
  }
  for (int r = 0; r < len % 3; r++) {
    int c = read_block_byte(coder);
    extract_byte(c & 0xFF, j++, out, mode, diff);
  }
  return len;
}
