// Recodes a level-0 archive at a modelling level: the same header with the
// level changed, and the level-0 stream (the block bytes themselves) sent
// through the coder byte by byte. Extracting the result runs every model on
// exactly those block bytes, so a damaged level-0 stream becomes a modelling
// archive whose decoder meets hostile block types, lengths and infos.
//   recode LEVEL in.zorvel out.zorvel
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/coding_state.h"
#include "core/ring_buffer.h"
#include "step/arithmetic_coder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: recode LEVEL in.zorvel out.zorvel\n", stderr);
    return 2;
  }
  FILE* in = fopen(argv[2], "rb");
  if (!in) return perror(argv[2]), 2;
  std::vector<unsigned char> data;
  for (int c; (c = getc(in)) != EOF;) data.push_back(static_cast<unsigned char>(c));
  fclose(in);
  size_t hdr = 0;
  while (hdr < data.size() && data[hdr] != 0x1A) hdr++;
  if (hdr == data.size() || hdr < 9) return fputs("no header end\n", stderr), 2;
  hdr++;
  compression_level = atoi(argv[1]);
  data[8] = static_cast<unsigned char>('0' + compression_level);
  FILE* out = fopen(argv[3], "wb");
  if (!out) return perror(argv[3]), 2;
  fwrite(data.data(), 1, hdr, out);
  history.set_size(model_mem() * 8);
  ArithmeticCoder coder(CoderMode::compress, out);
  for (size_t i = hdr; i < data.size(); i++) coder.compress_byte(data[i]);
  coder.flush();
  return fclose(out) == 0 ? 0 : 2;
}
