// Placeholder segmentation: the whole segment is one default block.
#include "blocks/segment.h"

#include "blocks/block_format.h"

void compress_segment(FILE* in, int n, ArithmeticCoder& coder, ByteString&, int, int done, int rest) {
  encode_block(0, in, n, coder, done, rest, -1);
}
