// Block detection: where the current block ends and what type follows.
#pragma once
#include <cstdio>

// Leaves in where the block of type `type` that starts at the current position
// ends and returns the type of the next block (type itself when no boundary
// lies within n bytes, -1 when the file ends first). info is written only for
// results 2 and 8.
int detect_block_type(FILE* in, int n, int type, int& info);
