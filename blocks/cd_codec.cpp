// ECMA-130 sector fields that follow from the user data and the address:
// sync, header, EDC and the P and Q Reed-Solomon parity.
#include "blocks/cd_codec.h"

#include <cstring>

uint8_t kGfMul2[256];
uint8_t kGfDiv3[256];
uint32_t kEdcTable[256];
static int cd_tables_ready = 0;

void cd_tables_init() {
  if (cd_tables_ready) return;
  for (int x = 0; x < 256; x++) {
    int twice = x >= 128 ? (2 * x) ^ 0x11D : 2 * x;
    kGfMul2[x] = uint8_t(twice);
    // x * 3 = x * 2 + x; record the inverse of that map.
    kGfDiv3[uint8_t(twice) ^ x] = uint8_t(x);
    uint32_t e = uint32_t(x);
    for (int k = 0; k < 8; k++) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0u);
    kEdcTable[x] = e;
  }
  cd_tables_ready = 1;
}

uint32_t cd_edc(const unsigned char* p, int n) {
  uint32_t value = 0;
  for (int j = 0; j < n; j++) value = (value >> 8) ^ kEdcTable[(value ^ p[j]) & 0xFF];
  return value;
}

void cd_ecc_block(const unsigned char* src, unsigned major_count, unsigned minor_count, int major_mult,
                  unsigned minor_inc, unsigned char* dest) {
  const unsigned size = major_count * minor_count;
  for (unsigned m = 0; m < major_count; m++) {
    unsigned index = (m >> 1) * unsigned(major_mult) + (m & 1);
    uint8_t a = 0, b = 0;
    for (unsigned k = 0; k < minor_count; k++) {
      uint8_t t = src[index];
      index += minor_inc;
      if (index >= size) index -= size;
      a ^= t;
      b ^= t;
      a = kGfMul2[a];
    }
    a = kGfDiv3[kGfMul2[a] ^ b];
    dest[m] = a;
    dest[m + major_count] = a ^ b;
  }
}

static void store_edc(unsigned char* at, uint32_t edc) {
  for (int k = 0; k < 4; k++) at[k] = uint8_t(edc >> (8 * k));
}

// Two BCD digits read whatever the nibbles hold, and written back kept to 8 bits.
static int from_bcd(int byte) { return (byte & 15) + 10 * (byte >> 4); }
static uint8_t to_bcd(int value) { return uint8_t((value / 10) * 16 + value % 10); }

int cd_sector_rebuild(unsigned char* sector, int previous_address, int verify) {
  cd_tables_init();
  unsigned char built[kCdSectorSize];
  std::memset(built, 0, sizeof built);
  built[0] = 0;
  std::memset(built + 1, 0xFF, 10);
  built[11] = 0;
  const int mode = sector[15] == 1 ? 1 : 2;
  int form = sector[15] == 3 ? 2 : 1;

  if (previous_address == -1) {
    std::memcpy(built + 12, sector + 12, 3);
  } else {
    int minute = from_bcd((previous_address >> 16) & 0xFF);
    int second = from_bcd((previous_address >> 8) & 0xFF);
    int frame = from_bcd(previous_address & 0xFF);
    frame = (frame + 1) % 75;
    if (frame == 0) {
      second = (second + 1) % 60;
      if (second == 0) minute++;  // minutes do not wrap
    }
    built[12] = to_bcd(minute);
    built[13] = to_bcd(second);
    built[14] = to_bcd(frame);
  }
  built[15] = uint8_t(mode);
  if (mode == 2) {
    std::memcpy(built + 16, sector + 16, 4);
    std::memcpy(built + 20, sector + 16, 4);
  }

  if (form == 1) {
    unsigned char address[4];
    std::memcpy(address, built + 12, 4);
    if (mode == 2) {
      // Mode 2 form 1 parity is computed as if the header were zero.
      std::memset(built + 12, 0, 4);
      std::memcpy(built + 24, sector + 24, 2048);
      store_edc(built + 2072, cd_edc(built + 16, 2056));
    } else {
      std::memset(built + 2068, 0, 8);
      std::memcpy(built + 16, sector + 16, 2048);
      store_edc(built + 2064, cd_edc(built, 2064));
    }
    cd_ecc_block(built + 12, 86, 24, 2, 86, built + 2076);   // P
    cd_ecc_block(built + 12, 52, 43, 86, 88, built + 2248);  // Q, over P
    if (mode == 2) {
      std::memcpy(built + 12, address, 3);
      built[15] = 2;
    }
    // A sector that is no valid form 1 sector gets a second try as form 2,
    // whatever its mode byte says.
    if (verify && std::memcmp(built, sector, kCdSectorSize) != 0) form = 2;
  }
  if (form == 2) {
    std::memcpy(built + 24, sector + 24, 2324);
    store_edc(built + 2348, cd_edc(built + 16, 2332));
  }

  if (verify) {
    if (std::memcmp(built, sector, kCdSectorSize) != 0) return 0;
  } else {
    std::memcpy(sector, built, kCdSectorSize);
  }
  return mode + form - 1;
}
