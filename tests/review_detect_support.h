// Byte helpers of the detection review tests: filler text and field writers.
#pragma once
#include <string>

#include "detect_support.h"

namespace review_detect {

// n bytes of real text (no byte that any detector looks for), from offset
// `from` of the text fixture onwards, repeated as needed.
inline Bytes text_bytes(size_t n, size_t from = 0) {
  static const Bytes t = read_fixture("text.txt");
  Bytes out(n);
  for (size_t k = 0; k < n; k++) out[k] = t[(from + k) % t.size()];
  return out;
}
inline Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline void put_le16(Bytes& b, size_t at, int v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void put_le32(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; k++) b[at + k] = uint8_t(v >> (8 * k));
}
inline void put_be32(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; k++) b[at + k] = uint8_t(v >> (24 - 8 * k));
}
inline void reset_pending() { pending_block_type = pending_header_length = pending_data_length = 0; }

}  // namespace review_detect
