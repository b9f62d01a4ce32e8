// CD sector transform: sector runs stored as their user data, rebuilt exactly.
#pragma once
#include <cstdio>

#include "blocks/block_format.h"

void cd_transform_encode(FILE* in, FILE* out, int len, int kind);
int cd_transform_decode(FILE* in, int len, FILE* out, ExtractMode mode, int& diff);
