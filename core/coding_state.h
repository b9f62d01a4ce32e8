// Process-wide coding state shared by the coder, the model step and every model.
#pragma once
#include <cstdint>

using U8 = uint8_t;
using U16 = uint16_t;
using U32 = uint32_t;

// Level 0..8 from the command line, 0..9 from an archive header; fixed before
// the coder is built.
extern int compression_level;
// 1 followed by the bits of the current byte coded so far (1..255).
extern int partial_byte;
// Bits of the current byte already coded, 0..7.
extern int bit_pos;
// The bit just coded.
extern int last_bit;
// Whole bytes coded since program start. Kept as a 32-bit int that wraps
// (the build uses -fwrapv); ring indexes convert it to U32 first.
extern int byte_pos;
// The last four whole bytes, newest in bits 0..7.
extern U32 last_four_bytes;

// Block framing as the model step reads it back from the coded bytes.
extern int model_block_type;  // BlockType selecting the models
extern int block_info;        // info field of the last type 3..6 header
extern int block_byte_count;  // index of the predicted byte within the payload

// The unit of every level-dependent table size: 0x10000 << level bytes.
// This is the one place where the level turns into sizes.
inline int model_mem() { return 0x10000 << compression_level; }

// kCountReciprocal[i] = 16384 / (2i + 3); filled by every ArithmeticCoder
// construction, read by AdaptiveProbTable::update.
extern int kCountReciprocal[1024];
void fill_count_reciprocal();
