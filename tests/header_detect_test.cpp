// The header detectors on generated headers: what each accepts, whatever came
// before it in the scan.
#include <cstring>

#include "blocks/header_detect.h"
#include "detect_support.h"

namespace {

void put_le16(Bytes& b, size_t at, int v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// An S3M module: the 96-byte header (no orders), `instruments` pointers that
// all name one sample instrument with the given flags, then its sample of
// `length` bytes. It is accepted when lowest = 16 x its paragraph <= 65535.
struct S3m {
  int instruments, flags, length;
  int sample_at() const { return 16 * (((96 + 2 * instruments + 15) / 16 * 16 + 80 + 15) / 16); }
  Bytes bytes() const {
    const int para = (96 + 2 * instruments + 15) / 16;
    const int seg = sample_at() / 16;
    Bytes m(size_t(sample_at() + length), 0);
    std::memcpy(&m[28], "\x1A\x10\0\0", 4);
    put_le16(m, 34, instruments);
    m[41] = 0x13;
    std::memcpy(&m[44], "SCRM", 4);
    for (int k = 0; k < instruments; k++) put_le16(m, 96 + 2 * size_t(k), para);
    const size_t h = 16 * size_t(para);
    m[h] = 1;
    put_le16(m, h + 14, seg);
    put_le16(m, h + 16, length);
    m[h + 31] = uint8_t(flags);
    for (int k = 0; k < length; k++) m[size_t(sample_at() + k)] = uint8_t(128 + k % 32);
    return m;
  }
};

// Every candidate reads its instruments in full, however many instruments
// the candidates before it in the same scan had: a module is cut by its own
// header alone.
TEST(HeaderDetect, S3mModulesAreJudgedEachOnItsOwn) {
  const struct Case {
    const char* name;
    std::vector<S3m> before;  // not accepted: no block of their own
    S3m module;
  } cases[] = {
      {"after a module claiming 65535 instruments", {{65535, 0, 16}}, {2, 0, 200}},
      {"after 662 modules of 16-bit samples", std::vector<S3m>(662, S3m{99, 4, 16}), {99, 0, 300}},
  };
  for (const Case& c : cases) {
    pending_block_type = pending_header_length = pending_data_length = 0;
    Bytes data;
    for (const S3m& m : c.before) {
      const Bytes b = m.bytes();
      data.insert(data.end(), b.begin(), b.end());
    }
    const long lead = long(data.size());
    const Bytes b = c.module.bytes();
    data.insert(data.end(), b.begin(), b.end());
    EXPECT_EQ(cut_blocks(data), laid_out({{0, lead}, {2, c.module.sample_at()}, {6, c.module.length, 0}})) << c.name;
  }
}

}  // namespace
