// Cuts a segment into typed blocks, proves transformed blocks by their inverse
// and codes them; prints the block table.
#pragma once
#include <cstdio>

#include "core/byte_string.h"
#include "step/arithmetic_coder.h"

void compress_segment(FILE* in, int n, ArithmeticCoder& coder, ByteString& block_name, int depth, int done, int rest);
