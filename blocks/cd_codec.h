// CD-ROM sector codec: EDC and the two Reed-Solomon parity layers of ECMA-130
// sectors, verified or rebuilt from header and user data.
#pragma once
#include <cstdint>

enum CdSectorKind { kCdNone = 0, kCdMode1 = 1, kCdMode2Form1 = 2, kCdMode2Form2 = 3 };

constexpr int kCdSectorSize = 2352;

// GF(2^8) doubling with x^8 + x^4 + x^3 + x^2 + 1, its inverse of
// multiplication by 3, and the reflected EDC table; filled once.
extern uint8_t kGfMul2[256];
extern uint8_t kGfDiv3[256];
extern uint32_t kEdcTable[256];

void cd_tables_init();
// The CD-ROM EDC of n bytes (initial value 0, no final inversion).
uint32_t cd_edc(const unsigned char* p, int n);
// Writes 2 * major_count parity bytes of the P (86, 24, 2, 86) or
// Q (52, 43, 86, 88) code over src to dest.
void cd_ecc_block(const unsigned char* src, unsigned major_count, unsigned minor_count, int major_mult,
                  unsigned minor_inc, unsigned char* dest);
// Builds the sector selected by byte 15 (1 mode 1, 3 mode 2 form 2, else
// mode 2 form 1) from its user data. previous_address is the 24-bit BCD
// address of the sector before (-1: keep bytes 12..14). With verify set the
// buffer is only compared and the CdSectorKind it holds is returned (0 when it
// is no valid sector at that address); otherwise it is overwritten.
int cd_sector_rebuild(unsigned char* sector, int previous_address, int verify);
