// The JPEG model as model_step calls it in "jpeg" blocks: per byte, either the
// JPEG path (bias, match model and the JPEG model's 0, 1 or 2 inputs, mixed at
// once) or the general path runs, for all eight calls of the byte; and a JPEG
// left in state 2 at the end of its block ends at the next block's FF D8.
#include <gtest/gtest.h>

#include "step/model_step.h"
#include "core/mixer.h"
#include "models/jpeg_model.h"
#include "tests/stream_driver.h"

namespace {

Bytes photo(const char* name) { return read_file(std::string(ZORVEL_TEST_DATA) + "/jpeg/" + name); }

// What model_step did at one call.
struct StepCall {
  int inputs;
  int rows;
};

// Codes a block stream bit by bit through the coder and records, per byte of
// the stream, the eight calls that code its bits (the call at the start of
// the byte, which predicts its first bit, and the seven inside it).
struct SteppedStream {
  std::vector<std::vector<StepCall>> bytes;

  explicit SteppedStream(const Bytes& stream) {
    FILE* f = std::tmpfile();
    ArithmeticCoder coder(CoderMode::compress, f);
    bytes.assign(stream.size(), {});
    for (size_t i = 0; i < stream.size(); i++) {
      for (int k = 7; k >= 0; k--) {
        coder.code_bit((stream[i] >> k) & 1);
        // This call predicts the next bit: the bit k - 1 of this byte, or
        // bit 7 of the next one.
        const size_t owner = k == 0 ? i + 1 : i;
        if (owner < stream.size())
          bytes[owner].push_back({model_step_inputs_added(), model_step_mixer()->rows_selected()});
      }
    }
    std::fclose(f);
  }
};

// The JPEG path adds bias and match model (4 inputs) and at most 2 more; the
// general path at level 1 adds 61 once the order map has all its contexts.
bool jpeg_path(const StepCall& c) { return c.inputs <= 6; }

// Every byte's calls take one path, and the JPEG path's calls are one of the
// three kinds the model allows: the full step (2 inputs, 3 sets), the 0xFF
// case (1 input, 3 sets) or an exit that returns 1 (no input, no set).
void expect_one_path_per_byte(const SteppedStream& s, size_t from) {
  int bad_bytes = 0, bad_calls = 0;
  for (size_t i = from; i < s.bytes.size(); i++) {
    const auto& calls = s.bytes[i];
    if (calls.size() != 8) continue;  // the stream's first byte
    for (const StepCall& c : calls) {
      if (jpeg_path(c) != jpeg_path(calls[0])) {
        bad_bytes++;
        break;
      }
    }
    for (const StepCall& c : calls) {
      if (!jpeg_path(c)) continue;
      const bool ok = (c.inputs == 6 && c.rows == 3) || (c.inputs == 5 && c.rows == 3) || (c.inputs == 4 && c.rows == 0);
      bad_calls += !ok;
    }
  }
  EXPECT_EQ(bad_bytes, 0);
  EXPECT_EQ(bad_calls, 0);
}

// Two photos in two "jpeg" blocks, the first ended by its EOI: the model
// stays in state 2 across the block boundary (the byte start after the EOI is
// no call of the model), so the new block's first 0xFF is decoded as scan
// data of the first photo. Its bits continue the code begun by the first
// photo's fill bits and the 0xFF of its EOI, so no code is found within 16
// bits and the decoder fails inside that byte: the rest of the byte returns 1
// with no input and no weight set, the next bytes go to the general path and
// the second photo is entered at FF D8 FF E0 and decoded whole.
TEST(ReviewJpegStep, NextBlockAfterAnEoiEndedBlock) {
  start_run(1);
  const Bytes a = photo("photo_444.jpg"), g = photo("photo_gray.jpg");
  Bytes stream;
  append_block(stream, 1, a);
  append_block(stream, 1, g);
  const SteppedStream s(stream);
  const size_t second = a.size() + 5 + 5;  // first payload byte of the second block
  const auto& ff = s.bytes[second];
  EXPECT_EQ(ff[0].inputs, 6);  // the first call of the block: the full step
  bool failed = false;
  for (const StepCall& c : ff) {
    EXPECT_TRUE(jpeg_path(c));
    if (c.inputs == 4 && c.rows == 0) failed = true;
    if (failed) {
      EXPECT_EQ(c.inputs, 4);
    }
  }
  EXPECT_TRUE(failed);
  // D8 FF E0 and the APP0 length: the general path (state 0, then 1).
  for (size_t i = second + 1; i < second + 6; i++)
    for (const StepCall& c : s.bytes[i]) EXPECT_EQ(c.inputs, 61) << i;
  const JpegState& st = jpeg_model_state();
  EXPECT_EQ(st.state, 2);  // the grey photo's EOI is the stream's last byte
  EXPECT_EQ(st.coef_count, 19u * 13u * 64u);
  expect_one_path_per_byte(s, 0);
}

// A photo cut inside its scan at the end of its block, then other data and a
// whole photo: the cut scan ends at the latest at the FF D8 of the next
// "jpeg" block and that photo decodes to all its coefficients (its last byte
// before the EOI is decoded at the byte start of the 0xFF).
TEST(ReviewJpegStep, CutScanAtTheEndOfItsBlock) {
  start_run(1);
  const Bytes a = photo("photo_420.jpg"), g = photo("photo_gray.jpg");
  Bytes stream;
  append_block(stream, 1, Bytes(a.begin(), a.begin() + long(a.size() * 2 / 3)));
  append_block(stream, 0, Bytes(100, 0x41));
  append_block(stream, 1, g);
  const SteppedStream s(stream);
  const JpegState& st = jpeg_model_state();
  EXPECT_EQ(st.state, 2);
  EXPECT_EQ(st.coef_count, 19u * 13u * 64u);
  EXPECT_EQ(st.mcu_pos, 0);
  expect_one_path_per_byte(s, 0);
}

}  // namespace
