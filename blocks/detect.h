// Block detection: where the current block ends and what type follows.
#pragma once
#include <cstdio>

// Leaves in where the block of type `type` that starts at the current position
// ends and returns the type of the next block (type itself when no boundary
// lies within n bytes, -1 when the file ends first). info is written only for
// results 2 and 8.
int detect_block_type(FILE* in, int n, int type, int& info);

// A detected header hands its data block on to the next two calls: the next
// one ends the "hdr" block after pending_header_length bytes and returns
// pending_block_type, the one after it ends the data block after
// pending_data_length bytes. Process-wide: they carry over from one segment
// and one file to the next.
extern int pending_block_type;
extern int pending_header_length;
extern int pending_data_length;
