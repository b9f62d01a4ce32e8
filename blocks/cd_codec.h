// CD-ROM sector codec: EDC and the two Reed-Solomon parity layers of ECMA-130
// sectors, verified or rebuilt from header and user data.
#pragma once
#include <cstdint>

enum CdSectorKind { kCdNone = 0, kCdMode1 = 1, kCdMode2Form1 = 2, kCdMode2Form2 = 3 };

void cd_tables_init();
uint32_t cd_edc(const unsigned char* p, int n);
void cd_ecc_block(const unsigned char* src, unsigned major_count, unsigned minor_count, int major_mult,
                  unsigned minor_inc, unsigned char* dest);
int cd_sector_rebuild(unsigned char* sector, int previous_address, int verify);
