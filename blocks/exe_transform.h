// x86 call and jump transform: relative CALL/JMP targets made absolute.
#pragma once
#include <cstdio>

#include "blocks/block_format.h"

// Reads len bytes of in, writes len + 4 bytes to out.
void encode_exe(FILE* in, FILE* out, int len, int begin);
// Decodes a len-byte payload through the coder; returns len - 4.
int decode_exe(ArithmeticCoder& coder, int len, FILE* out, ExtractMode mode, int& diff, int done, int total);
