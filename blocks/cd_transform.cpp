// The "cd" transform: a run of raw 2352-byte sectors is stored as the tail
// length, the first sector's header, every sector's user data, the last
// sector's sub-header and the raw tail. Sync, addresses, EDC and parity are
// rebuilt by the sector codec; the addresses count up one frame per sector
// from the first, which the detector has verified.
#include "blocks/cd_transform.h"

#include <cstdint>

#include "blocks/cd_codec.h"
#include "blocks/extract_sink.h"

namespace {

constexpr int kSector = 2352;

// Byte 15 of a sector as stored: 1 mode 1, 2 mode 2 form 1, 3 the marker of
// a mode 2 form 2 run (rebuilding turns it back into 2).
inline int user_data_offset(const unsigned char* sector) { return sector[15] == 1 ? 16 : 24; }

void read_bytes(FILE* in, unsigned char* dst, int n) {
  for (int j = 0; j < n; j++) {
    int c = getc(in);
    dst[j] = static_cast<unsigned char>(c);
  }
}

}  // namespace

void cd_transform_encode(FILE* in, FILE* out, int len, int kind) {
  unsigned char sector[kSector] = {};
  const int tail = len % kSector;
  putc((tail >> 8) & 0xFF, out);
  putc(tail & 0xFF, out);
  // Positions in 64 bits: p + 2 sectors must not wrap for a block near 2^31.
  for (int64_t p = 0; p < len; p += kSector) {
    if (p + kSector > len) {
      for (int64_t j = p; j < len; j++) putc(getc(in) & 0xFF, out);
      break;
    }
    read_bytes(in, sector, kSector);
    if (kind == kCdMode2Form2) sector[15] = 3;
    if (p == 0) fwrite(sector + 12, 1, sector[15] == 1 ? 4 : 8, out);
    fwrite(sector + user_data_offset(sector), 1, kind == kCdMode2Form2 ? 2324 : 2048, out);
    if (p + 2 * kSector > len && sector[15] != 1) fwrite(sector + 16, 1, 4, out);
  }
}

int cd_transform_decode(FILE* in, int len, FILE* out, ExtractMode mode, int& diff) {
  // Kept from sector to sector: the address of the sector rebuilt last gives
  // the next one's, and the sub-header carries over to the middle sectors.
  unsigned char sector[kSector] = {};
  int c = getc(in);
  int tail = (c & 0xFF) << 8;
  c = getc(in);
  tail |= c & 0xFF;
  // 64-bit counters: a damaged length near 2^31 must not wrap the loop.
  const int64_t payload = int64_t(len) - 2;
  int64_t pos = 0;
  int result = 0, previous = -1, data_len = 2048;
  while (pos < payload) {
    if (payload - pos == tail) {
      for (int j = 0; j < tail; j++) {
        c = getc(in);
        extract_byte(c & 0xFF, result + j, out, mode, diff);
      }
      result += tail;
      break;
    }
    if (pos == 0) {
      read_bytes(in, sector + 12, 4);
      pos += 4;
      if (sector[15] != 1) {
        read_bytes(in, sector + 16, 4);
        pos += 4;
      }
      data_len = sector[15] == 3 ? 2324 : 2048;
    } else {
      previous = sector[12] << 16 | sector[13] << 8 | sector[14];
    }
    read_bytes(in, sector + user_data_offset(sector), data_len);
    pos += data_len;
    if (data_len > 2048) sector[15] = 3;
    if (sector[15] != 1 && payload - tail - pos == 4) {
      read_bytes(in, sector + 16, 4);
      pos += 4;
    }
    cd_sector_rebuild(sector, previous, 0);
    for (int j = 0; j < kSector; j++) extract_byte(sector[j], result + j, out, mode, diff);
    result += kSector;
  }
  return result;
}
