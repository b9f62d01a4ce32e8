#include "core/slot_hash.h"

#include <cstring>

#include "core/ring_buffer.h"
#include "core/tables.h"

namespace {

// Bit k set when element k of the window at w is empty (priority 0) or
// holds check c; bit 8 always set (no such element).
template <int E>
inline unsigned window_hits(const U8* w, U16 c) {
  unsigned hits = 0x100;
  for (int k = 0; k < 8; k++) {
    U16 check;
    std::memcpy(&check, w + k * E, 2);
    hits |= unsigned((w[k * E + 2] == 0) | (check == c)) << k;
  }
  return hits;
}

#ifdef ZORVEL_SSE2
// The eight 4-byte elements in two registers (a window is 32 bytes on a
// 32-byte boundary): the check in the low 16 bits of each lane, the priority
// in bits 16..23.
template <>
inline unsigned window_hits<4>(const U8* w, U16 c) {
  const __m128i check = _mm_set1_epi32(c), check_bits = _mm_set1_epi32(0xFFFF), priority_bits = _mm_set1_epi32(0xFF0000);
  unsigned hits = 0x100;
  for (int half = 0; half < 2; half++) {
    const __m128i e = _mm_load_si128(reinterpret_cast<const __m128i*>(w + 16 * half));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(e, check_bits), check),
                                     _mm_cmpeq_epi32(_mm_and_si128(e, priority_bits), _mm_setzero_si128()));
    hits |= unsigned(_mm_movemask_ps(_mm_castsi128_ps(hit))) << (4 * half);
  }
  return hits;
}
#endif

}  // namespace

template <int E>
U8* SlotHash<E>::find(U32 i) {
  const U16 c = U16(((i >> 16) ^ i) & 0xFFFF);
  U8* const w = elements.ptr() + size_t((i * 8) & U32(mask)) * E;
  // The first element that is empty (priority 0) or holds context i; all
  // eight are tested without branches and the lowest hit taken (8 = none).
  const unsigned hits = window_hits<E>(w, c);
  const int j = __builtin_ctz(hits);
  // An empty element is claimed, keeping whatever data bytes it holds.
  if (j < 8 && w[j * E + 2] == 0) std::memcpy(w + j * E, &c, 2);
  if (j == 0) return w + 1;
  U8 front[E];
  int v;
  if (j < 8) {
    std::memcpy(front, w + j * E, E);
    v = j;
  } else {
    // A full window of other contexts: the lower priority of the last two
    // is dropped, the last one on a tie.
    std::memset(front, 0, E);
    std::memcpy(front, &c, 2);
    v = w[6 * E + 2] < w[7 * E + 2] ? 6 : 7;
  }
  std::memmove(w + E, w, size_t(v) * E);
  std::memcpy(w, front, E);
  return w + 1;
}
template class SlotHash<4>;
template class SlotHash<9>;

RunHistoryMap::RunHistoryMap(int bytes) : table(bytes / 4), cur_ptr(table.find(0) + 1) {}

void RunHistoryMap::set_context(U32 cx) {
  const int c1 = history.back(1);
  if (cur_ptr[0] == 0 || cur_ptr[1] != c1) {
    cur_ptr[0] = 1;
    cur_ptr[1] = U8(c1);
  } else if (cur_ptr[0] < 255) {
    cur_ptr[0]++;
  }
  cur_ptr = table.find(cx) + 1;
}

