// The "exe" transform: every near CALL, JMP and conditional jump whose 32-bit
// displacement lies within +-16 MiB gets its target made absolute (relative to
// the start of the stream being segmented), so that calls to one routine from
// many places become one repeated byte string. The payload is the 4-byte
// begin position followed by the block's bytes, rewritten in place.
#include "blocks/exe_transform.h"

#include <cstdint>

#include "blocks/extract_sink.h"

#include "core/coding_state.h"
#include "core/tracked_array.h"

namespace {

// No rewrite looks across a chunk boundary, so the encoder can work on one
// chunk in memory at a time.
constexpr int kChunk = 65536;

// c[p - 4] is E8 (CALL) or E9 (JMP), or c[p - 5] c[p - 4] is 0F 8x (Jcc).
inline bool is_branch(int escape, int opcode) {
  return opcode == 0xE8 || opcode == 0xE9 || (escape == 0x0F && (opcode & 0xF0) == 0x80);
}

// Bits 25..31 take the value of bit 24.
inline U32 sign_extend25(U32 a) { return U32(int32_t(a << 7) >> 7); }

// Rewrites one chunk c[0..n-1] starting at data position s. The walk goes
// downwards over the bytes as rewritten so far; the decoder depends on this
// order, since an earlier rewrite can produce the sign byte of a later one.
void rewrite_chunk(U8* c, int n, int s, int begin) {
  for (int p = n - 1; p >= 5; p--) {
    if (!is_branch(c[p - 5], c[p - 4]) || (c[p] != 0x00 && c[p] != 0xFF)) continue;
    U32 x = U32(c[p - 3]) | U32(c[p - 2]) << 8 | U32(c[p - 1]) << 16 | U32(c[p]) << 24;
    U32 a = sign_extend25(x + U32(s) + U32(begin) + U32(p) + 1);
    c[p - 3] = U8(((a >> 16) & 0xFF) ^ 0xB0);
    c[p - 2] = U8(((a >> 8) & 0xFF) ^ 0xB0);
    c[p - 1] = U8((a & 0xFF) ^ 0xB0);
    c[p] = U8(a >> 24);
  }
}

}  // namespace

void encode_exe(FILE* in, FILE* out, int len, int begin) {
  TrackedArray<U8> buf(kChunk);  // released by its destructor, also on a read error
  for (int s = 24; s >= 0; s -= 8) putc((U32(begin) >> s) & 0xFF, out);
  for (int s = 0; s < len; s += kChunk) {
    int n = len - s < kChunk ? len - s : kChunk;
    if (int(fread(buf.ptr(), 1, size_t(n), in)) != n) throw_message("encode_exe read error");
    rewrite_chunk(buf.ptr(), n, s, begin);
    fwrite(buf.ptr(), 1, size_t(n), out);
  }
}

// Streams the payload through a six-byte window, w[0] the newest byte: each
// step undoes the encoder's rewrite at the newest position, and a byte leaves
// the window (w[5]) only once no later step can change it.
int decode_exe(ArithmeticCoder& coder, int len, FILE* out, ExtractMode mode, int& diff, int done, int total) {
  U32 begin = 0;
  for (int j = 0; j < 4; j++) {
    int c = read_block_byte(coder);
    begin = begin << 8 | U32(c & 0xFF);
  }
  const int data_len = len - 4;
  U8 w[6] = {0, 0, 0, 0, 0, 0};
  for (int j = 0; j < 5 && j < data_len; j++) {
    int c = read_block_byte(coder);
    w[4 - j] = U8(c);
  }
  // 64-bit step count: data_len + 5 must not wrap for a length near 2^31.
  for (int64_t i = 6; i <= int64_t(data_len) + 5; i++) {
    w[5] = w[4];
    w[4] = w[3];
    w[3] = w[2];
    w[2] = w[1];
    w[1] = w[0];
    if (i <= data_len) {
      int c = read_block_byte(coder);
      w[0] = U8(c);
      if ((w[0] == 0x00 || w[0] == 0xFF) && is_branch(w[5], w[4]) && ((i - 6) >> 16) == ((i - 1) >> 16)) {
        U32 a = U32(w[3] ^ 0xB0) << 16 | U32(w[2] ^ 0xB0) << 8 | U32(w[1] ^ 0xB0) | U32(w[0]) << 24;
        U32 d = sign_extend25(a - U32(i) - begin);
        w[3] = U8(d);
        w[2] = U8(d >> 8);
        w[1] = U8(d >> 16);
        w[0] = U8(d >> 24);
      }
    }
    const int k = int(i - 6);
    extract_byte(w[5], k, out, mode, diff);
    if (total != 0 && (i & 0xFFF) == 0) show_progress(done + k, total);
  }
  return data_len;
}
