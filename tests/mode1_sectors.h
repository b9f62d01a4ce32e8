// Raw mode 1 CD sectors built around given data, for tests of "cd" blocks.
#pragma once
#include <string>

#include "blocks/cd_codec.h"

// Consecutive mode 1 sectors from 00:02:00 on whose user data are data in a
// row (the last sector padded with zeros), each completed by the sector codec.
inline std::string wrap_in_mode1_sectors(const std::string& data) {
  std::string run;
  unsigned char s[kCdSectorSize];
  int previous = -1;
  for (size_t at = 0; at < data.size(); at += 2048) {
    for (auto& b : s) b = 0;
    s[13] = 0x02;
    s[15] = 1;
    for (size_t j = 0; j < 2048 && at + j < data.size(); j++) s[16 + j] = static_cast<unsigned char>(data[at + j]);
    cd_sector_rebuild(s, previous, 0);
    previous = s[12] << 16 | s[13] << 8 | s[14];
    run.append(reinterpret_cast<const char*>(s), kCdSectorSize);
  }
  return run;
}
