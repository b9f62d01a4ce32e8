// Placeholder until the CD transform lands.
#include "blocks/cd_transform.h"

void cd_transform_encode(FILE*, FILE*, int, int) {}
int cd_transform_decode(FILE*, int len, FILE*, ExtractMode, int& diff) {
  diff = 1;
  return len;
}
