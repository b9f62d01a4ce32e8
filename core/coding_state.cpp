/*
 * Holds the shared coding state, initialised as before the first bit.
 */
#include "core/coding_state.h"

int compression_level = 5;
int partial_byte = 1;
int bit_pos = 0;
int last_bit = 0;
int byte_pos = 0;
U32 last_four_bytes = 0;

int model_block_type = 0;
int block_info = 0;
int block_byte_count = 0;

int kCountReciprocal[1024];

void fill_count_reciprocal() {
  // Division truncates: entry 0 is 5461, entry 1023 is 7.
  for (int i = 0; i < 1024; i++) kCountReciprocal[i] = 16384 / (i + i + 3);
}
