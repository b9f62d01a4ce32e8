// Cuts a segment into typed blocks, proves transformed blocks by their inverse
// and codes them; prints the block table.
#pragma once
#include <cstdio>

#include "core/step/arithmetic_coder.h"
#include "core/tracked_array.h"

void compress_segment(FILE* in, int n, ArithmeticCoder& coder, ByteString& block_name, int depth, int done,
                      int rest);

// Bytes that the input of compress_segment lacked because it ended before its
// listed size; they are stored as 255 so the sequence still covers n bytes.
// Added to by every call; the file driver resets it and reports it.
extern long segment_input_shortfall;
