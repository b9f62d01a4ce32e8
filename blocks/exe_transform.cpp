// Placeholder until the x86 transform lands.
#include "blocks/exe_transform.h"

void encode_exe(FILE*, FILE*, int, int) {}
int decode_exe(ArithmeticCoder&, int len, FILE*, ExtractMode, int& diff, int, int) {
  diff = 1;
  return len - 4;
}
