// 24-bit colour transform and its inverse.
#pragma once
#include <cstdio>

#include "blocks/block_format.h"

void rgb_transform_encode(FILE* in, FILE* out, int len);
int rgb_transform_decode(ArithmeticCoder& coder, int len, FILE* out, ExtractMode mode, int& diff);
