// Placeholder until the sector codec lands.
#include "blocks/cd_codec.h"

void cd_tables_init() {}
uint32_t cd_edc(const unsigned char*, int) { return 0; }
void cd_ecc_block(const unsigned char*, unsigned, unsigned, int, unsigned, unsigned char*) {}
int cd_sector_rebuild(unsigned char*, int, int) { return 0; }
