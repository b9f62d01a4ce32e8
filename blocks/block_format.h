// The block format inside the coded stream and the block coder/decoder:
// type byte, big-endian length, info for types 3 to 6, payload; "cd" blocks
// hold a nested block sequence.
#pragma once
#include <cstdio>

#include "core/block_type.h"
#include "step/arithmetic_coder.h"

// write: restore the file; compare: check it against an existing file; skip:
// decode and drop, keeping the coded stream in step.
enum class ExtractMode { write = 0, compare = 1, skip = 2 };

// "cd" blocks nest at most this deep: a sequence at this depth is one
// "default" block, so a deeper "cd" block only comes from a damaged archive.
constexpr int kMaxBlockDepth = 5;

// Writes one block of len bytes read from in (a read past its end codes 255).
// done and rest (bytes of the file before and after it) serve the progress
// display; info is written unless it is -1.
void encode_block(int type, FILE* in, int len, ArithmeticCoder& coder, int done, int rest, int info);
// Bytes that encode_block found missing at the end of its input (an input that
// ended before its listed size); they are coded as 255 so that the sequence
// still covers the listed size. The file driver resets it and reports it.
extern long segment_input_shortfall;
// What stops the run when the coded stream is found damaged or cut short;
// files extracted before it may be wrong too, as the format has no checksum.
struct StreamDamage : ZorvelError {};
// Decodes a block sequence covering n bytes into, against or past out. Returns
// 0, or in compare mode the 1-based position in the file of the first
// difference. A damaged stream (a block longer than what remains, "cd" blocks
// nested too deep, a stream that ends early) raises StreamDamage.
int decompress_blocks(FILE* out, int n, ArithmeticCoder& coder, ExtractMode mode, int depth, int done, int total);
// The next payload byte of a block being decoded, for every block decoder.
// When extracting, it raises StreamDamage at the first byte that the archive
// does not hold: at level 0 its end, above it a 4th byte from beyond the end
// (see ArithmeticCoder::past_stream_end). In compress mode (the transform
// check) it is the next byte of the coder's alternate input, or -1.
int read_block_byte(ArithmeticCoder& coder);
// After the last file: raises StreamDamage unless the coded stream ends
// exactly there, as the compressor's flush left it.
void check_stream_end(ArithmeticCoder& coder);
// Prints the percentage of n in total, then backs over it; nothing while the
// progress display is off.
void show_progress(int n, int total);
// The progress display (the percentages with their backspaces, and
// "Compressing... "), off until switched on. The program entry shows it only
// when standard output is a terminal, so that a log or pipe gets the result
// lines alone.
void set_progress_display(bool on);
bool progress_display_on();
