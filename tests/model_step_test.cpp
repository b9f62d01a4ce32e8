#include "step/model_step.h"

#include "core/mixer.h"
#include "tests/stream_driver.h"

namespace {

using Coding = StepCoding;

Bytes text(size_t n) {
  Bytes t = read_file(std::string(ZORVEL_TEST_DATA) + "/files/source_cpp.txt", n);
  EXPECT_EQ(t.size(), n);
  return t;
}

// Header bytes are modelled as default data, the payload with its type, and
// after the last payload byte the type is 0 again.
TEST(ModelStepFraming, PlainBlockHeaderAndPayload) {
  Coding c(1);
  c.bytes({7});
  EXPECT_EQ(model_block_type, 0);
  c.bytes({0, 0, 0});
  EXPECT_EQ(model_block_type, 0);
  c.bytes({3});
  EXPECT_EQ(model_block_type, 7);
  EXPECT_EQ(block_byte_count, 0);
  c.bytes({0x55, 0x66});
  EXPECT_EQ(model_block_type, 7);
  EXPECT_EQ(block_byte_count, 2);
  c.bytes({0x77});
  EXPECT_EQ(model_block_type, 0);
}

// A "cd" header leaves the type at 0 and reads the next byte as the type
// byte of a nested block.
TEST(ModelStepFraming, CdBlockNestsBlocks) {
  Coding c(1);
  c.header(8, 1000);
  EXPECT_EQ(model_block_type, 0);
  c.header(7, 2);
  EXPECT_EQ(model_block_type, 7);
  c.bytes({1, 2});
  EXPECT_EQ(model_block_type, 0);
  c.header(2, 1);
  EXPECT_EQ(model_block_type, 2);
}

// Types 3 to 6 carry four info bytes after the length.
TEST(ModelStepFraming, InfoOfTypes3To6) {
  const struct {
    int type;
    U32 info;
  } cases[] = {{3, 16}, {4, 320}, {5, 0x01020304}, {6, 3}};
  Coding c(1);
  for (const auto& k : cases) {
    c.header(k.type, 2);
    EXPECT_EQ(model_block_type, 0);
    c.bytes({int(k.info >> 24), int(k.info >> 16 & 255), int(k.info >> 8 & 255)});
    EXPECT_EQ(model_block_type, 0);
    c.bytes({int(k.info & 255)});
    EXPECT_EQ(model_block_type, k.type);
    EXPECT_EQ(block_info, int(k.info));
    EXPECT_EQ(block_byte_count, 0);
    c.bytes({9, 9});
    EXPECT_EQ(model_block_type, 0);
  }
  // Types 0, 2 and 7 have no info: the info of the last image stays.
  c.header(2, 1);
  EXPECT_EQ(block_info, 3);
  EXPECT_EQ(model_block_type, 2);
}

// A block of length 0 never becomes the model type; the next byte is a
// type byte.
TEST(ModelStepFraming, LengthZeroBlock) {
  Coding c(1);
  c.header(7, 0);
  EXPECT_EQ(model_block_type, 0);
  c.header(7, 1);
  EXPECT_EQ(model_block_type, 7);
  c.bytes({0});
  EXPECT_EQ(model_block_type, 0);
}

// Inputs per bit in steady state: bias and match model (4), order_map (54)
// and the run maps (3) at levels 1 to 3; the models of levels 4 to 8 add 680
// more, the x86 model 84 in "exe" blocks; a "1b-image" block puts the
// bilevel model's 9 between the match model's and order_map's and skips the
// level 4 models.
struct Path {
  int level, type, inputs;
} const kPaths[] = {{1, 0, 61}, {3, 2, 61}, {2, 1, 61}, {2, 7, 61}, {2, 3, 70}, {4, 0, 741},
                    {5, 2, 741}, {5, 7, 825}, {4, 3, 70}};

void expect_inputs(const Path& p) {
  Coding c(p.level);
  Bytes t = text(3000);
  // One block to warm every model up, then the block of the path.
  c.header(0, 2000);
  c.bytes(Bytes(t.begin(), t.begin() + 2000));
  c.header(p.type, 1000);
  if (p.type >= 3 && p.type <= 6) c.bytes({0, 0, 0, 8});
  for (int i = 2000; i < 2100; i++) c.coder.compress_byte(t[i]);
  for (int i = 2100; i < 2108; i++)
    for (int k = 7; k >= 0; k--) {
      c.coder.code_bit((t[i] >> k) & 1);
      ASSERT_EQ(model_step_inputs_added(), p.inputs)
          << "level " << p.level << " type " << p.type << " bit " << 7 - k;
    }
}

TEST(ModelStepInputs, Level1Default) { expect_inputs(kPaths[0]); }
TEST(ModelStepInputs, Level3Hdr) { expect_inputs(kPaths[1]); }
TEST(ModelStepInputs, Level2JpegWithoutJpegModel) { expect_inputs(kPaths[2]); }
TEST(ModelStepInputs, Level2Exe) { expect_inputs(kPaths[3]); }
TEST(ModelStepInputs, Level2BilevelImage) { expect_inputs(kPaths[4]); }
TEST(ModelStepInputs, Level4Default) { expect_inputs(kPaths[5]); }
TEST(ModelStepInputs, Level5Hdr) { expect_inputs(kPaths[6]); }
TEST(ModelStepInputs, Level5Exe) { expect_inputs(kPaths[7]); }
TEST(ModelStepInputs, Level4BilevelImage) { expect_inputs(kPaths[8]); }

// The first byte of a run: order_map has no context until a byte is
// complete, so only the bias, the match model and the run maps add inputs.
TEST(ModelStepInputs, FirstByteOfARun) {
  Coding c(1);
  c.coder.code_bit(0);  // model_step first runs with bit_pos 1
  EXPECT_EQ(bit_pos, 1);
  EXPECT_EQ(model_step_inputs_added(), 1 + 3 + 3);
  for (int k = 0; k < 7; k++) c.coder.code_bit(0);
  EXPECT_EQ(model_step_inputs_added(), 61);
}

// The seven weight-set selections of the general path, at a byte start and
// within a byte; rows are numbered from 0 at every bit.
TEST(ModelStepSelections, RowsOfTheGeneralPath) {
  Coding c(2);
  Bytes t = text(1200);
  c.header(0, U32(t.size()));
  c.bytes(t);
  for (int type : {0, 7}) {
    c.header(type, 41);
    c.bytes(Bytes(t.begin(), t.begin() + 38));
    if (type == 7)
      c.bytes({0xE8, 0xE8});  // b1 = b2
    else
      c.bytes({'a', 'b'});
    const NeuralMixer* m = model_step_mixer();
    ASSERT_NE(m, nullptr);
    for (int k = 0; k < 8; k++) {
      const U32 b1 = U32(history.back(1)), b2 = U32(history.back(2)), b3 = U32(history.back(3));
      ASSERT_EQ(m->rows_selected(), 7);
      EXPECT_EQ(m->selected_row(0), int(b1) + 8);
      EXPECT_EQ(m->selected_row(1), 264 + partial_byte);
      // order (0..7) + 8 * ((last_four_bytes >> 5) & 7) + 64 [b1 = b2] + 128 [exe]
      const int third = m->selected_row(2) - 520;
      EXPECT_GE(third, 0);
      EXPECT_EQ(third >> 6, int(b1 == b2) + 2 * (type == 7));
      EXPECT_EQ((third >> 3) & 7, int((last_four_bytes >> 5) & 7));
      EXPECT_EQ(m->selected_row(3), 776 + int(b2));
      EXPECT_EQ(m->selected_row(4), 1032 + int(b3));
      EXPECT_GE(m->selected_row(5), 1288);
      EXPECT_LT(m->selected_row(5), 1544);
      U32 want;
      if (k != 0) {
        U32 x = U32(partial_byte) << (8 - k);
        if (k == 1) x += b3 >> 1;
        want = (U32(k < 5 ? k : 5) * 32 + (b2 >> 5)) * 8 + (b1 >> 5) + (x & 0xC0);
      } else {
        want = (b3 >> 7) + ((b2 >> 6) * 2 + (last_four_bytes >> 31)) * 2 + (b1 & 0xF0);
      }
      EXPECT_EQ(m->selected_row(6), 1544 + int(want)) << k;
      c.coder.code_bit((0x5A >> (7 - k)) & 1);
    }
  }
}

}  // namespace
