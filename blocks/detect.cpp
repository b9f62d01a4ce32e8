// Placeholder until detection lands: finds no boundary.
#include "blocks/detect.h"

int detect_block_type(FILE* in, int n, int type, int&) {
  for (int i = 0; i < n; i++)
    if (getc(in) == EOF) return -1;
  return type;
}
