// Placeholder until the colour transform lands.
#include "blocks/rgb_transform.h"

void rgb_transform_encode(FILE*, FILE*, int) {}
int rgb_transform_decode(ArithmeticCoder&, int len, FILE*, ExtractMode, int& diff) {
  diff = 1;
  return len;
}
