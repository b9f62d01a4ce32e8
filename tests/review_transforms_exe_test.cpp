// The x86 transform on a chain that only the downward walk over the bytes as
// rewritten so far produces, and the progress display of its inverse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "blocks/block_format.h"
#include "blocks/exe_transform.h"
#include "tests/transform_test_util.h"

namespace {

Bytes encode(const Bytes& data, int begin) {
  TempFile in(data), out;
  encode_exe(in.f, out.f, int(data.size()), begin);
  return out.bytes();
}

}  // namespace

// 00 E8 E8 A9 00 00 00, begin 0. At p = 6 (opcode E8 at 2): a = 0xA9 + 7 =
// 0xB0, so bytes 3..6 become B0 B0 00 00. At p = 5 the opcode is the E8 at 1
// and the sign byte is the 00 just written at 5: x = 0x00B0B0E8, a = x + 6,
// bytes 2..5 become 00 00 5E 00 (the E8 at 2 was a displacement byte of this
// call). A walk upwards would give 00 E8 B0 19 5E 00 00.
TEST(ReviewExeTransform, ChainThroughARewrittenSignByte) {
  const Bytes in = {0x00, 0xE8, 0xE8, 0xA9, 0x00, 0x00, 0x00};
  const Bytes payload = encode(in, 0);
  EXPECT_EQ(payload, (Bytes{0, 0, 0, 0, 0x00, 0xE8, 0x00, 0x00, 0x5E, 0x00, 0x00}));
  TempFile out;
  int diff = 0;
  int n = run_inverse(payload, out.f, [&](ArithmeticCoder& c, FILE* o) {
    return decode_exe(c, int(payload.size()), o, ExtractMode::write, diff, 0, 0);
  });
  EXPECT_EQ(n, 7);
  EXPECT_EQ(out.bytes(), in);
}

// With a progress total the inverse shows the percentage of done + k in
// total after data byte k whenever k + 6 is a multiple of 4096: here at
// k = 4090 and k = 8186 of an 8200-byte block that starts at 1000.
TEST(ReviewExeTransform, InverseProgressAfterByteKWhenKPlus6IsAMultipleOf4096) {
  const Bytes payload = encode(Bytes(8200, 0x90), 0);
  set_progress_display(true);
  TempFile captured;
  fflush(stdout);
  const int saved = dup(1);
  dup2(fileno(captured.f), 1);
  int diff = 0;
  run_inverse(payload, nullptr, [&](ArithmeticCoder& c, FILE* o) {
    return decode_exe(c, int(payload.size()), o, ExtractMode::skip, diff, 1000, 20000);
  });
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  const Bytes shown = captured.bytes();
  const std::string back(7, '\b');
  // 5090 * 100 / 20001 and 9186 * 100 / 20001.
  EXPECT_EQ(std::string(shown.begin(), shown.end()), " 25.45%" + back + " 45.93%" + back);
}
