// State of the JPEG model, which follows a baseline JPEG in the coded bytes:
// the marker parse and Huffman tables (jpeg_parse.cpp), the bit-by-bit scan
// decoder with its coefficient predictions (jpeg_decode.cpp) and the hashed
// coefficient contexts (jpeg_context.cpp). Everything lives for the process
// and carries over from one "jpeg" block to the next.
#pragma once
#include <cstdint>

#include "core/coding_state.h"
#include "core/mixer.h"
#include "core/ring_buffer.h"
#include "core/tracked_array.h"

// The codes of one length in one Huffman table.
struct HuffmanCodeRange {
  U32 first;            // first code of this length
  U32 end;              // first code plus the number of codes of this length
  int32_t value_index;  // index in huff_values of the first code's value
};

// The standard JPEG zigzag order: vertical and horizontal frequency of each
// zigzag index.
extern const U8 kZigzagRow[64];
extern const U8 kZigzagCol[64];

struct JpegState {
  // Parse state (positions are byte_pos values, read back through history).
  int state = 0;         // 0 outside, 1 header after SOI, 2 SOS accepted
  int in_scan_flag = 0;  // (state > 1) at the byte start; every early exit returns it
  int skip_count = 0;    // bytes still to pass over; rests at -1
  int sof_pos = 0;
  int sos_pos = 0;
  int scan_start = 0;  // first entropy-coded byte; 0 = no SOS since SOI
  int dht_count = 0;
  int dqt_index = -1;
  int dqt_end = 0;
  int dqt_table_id = 0;
  int mcu_size = 0;  // 64 x blocks per MCU; 0 = no layout
  int mcus_per_row = 0;

  // Decoder state.
  U32 code_value = 0;  // Huffman code and extra bits so far, first bit highest
  int code_length = 0;
  int code_prefix_length = 0;
  int symbol = -1;
  int mcu_pos = 0;  // 64 x block index + zigzag index of the next coefficient
  int mcu_column = 0;
  int mcu_row = 0;
  int last_dc = 0;
  U32 coef_count = 0;
  int symbol_history = 0;
  int size_sums[4] = {0, 0, 0, 0};
  int block_tables[2][10] = {};  // DC and AC table id of each block of the MCU

  // Counted arrays, created in this order at the first call.
  TrackedArray<int> dht_pos{8};
  TrackedArray<HuffmanCodeRange> huff_tables{128};
  TrackedArray<U8> huff_values{2048};
  TrackedArray<int> block_component{10};
  TrackedArray<int> dc_pred{4};
  HistoryBuffer coef_info{0x20000};
  IntRingBuffer coef_values{0x20000};
  TrackedArray<int> predictions{7};
  TrackedArray<int> above_sums{8};
  TrackedArray<int> left_sums{8};
  TrackedArray<int> block_back_distance{10};
  TrackedArray<int> neighbour_coefs{4};
  TrackedArray<int> zigzag_inverse{64};
  TrackedArray<U8> quant_tables{256};
  TrackedArray<int> block_quant{10};

  // Clears the code being read (after SOI, RSTn and the table build).
  void reset_code() {
    code_prefix_length = code_length = 0;
    code_value = 0;
    symbol = -1;
  }
};

// The model's state, created at its first use.
JpegState& jpeg_model_state();

// Byte-start header parse; false when the call must return in_scan_flag.
bool jpeg_parse_byte(JpegState& s);
// Huffman tables and MCU layout at the first bit of the scan; false when the
// call must return in_scan_flag.
bool jpeg_build_tables(JpegState& s);
// Decodes last_bit; false on a decoding failure (state is then 0).
bool jpeg_decode_bit(JpegState& s);
// The model's own mixer: a bias and one input per context (29 of its 32),
// three weight sets per bit from ranges of 2, 256 and 512 (770 in all),
// weights starting at 0.
constexpr MixerShape kJpegInnerMixerShape{32, 770, 3, 0};
// Hashed contexts and mixing; the model's result.
int jpeg_model_contexts(JpegState& s, NeuralMixer& m);
// For tests: the 28 context hashes of the last lookup, the model's own mixer
// and its refiners 1 and 2, once the modelling step has built them (else null).
const U32* jpeg_context_hashes();
const NeuralMixer* jpeg_inner_mixer();
class CountedRefiner;
const CountedRefiner* jpeg_refiner(int i);

// The code being read as a context: a leading 1 above the code bits marks
// their number, then a DC flag (z = 0) and a first-component flag. The shift
// is taken modulo 32 (the length passes 29 only while the extra bits of an
// invalid size are read).
inline U32 jpeg_code_context(int code_length, U32 code_value, int z, int comp) {
  return (1u << ((code_length + 2) & 31)) | (4 * code_value + U32((z == 0 ? 2 : 0) + (comp == 0 ? 1 : 0)));
}
// Bits 9..14 of the first refiner's context: the magnitude of the prediction
// from both neighbours less 4, so that a magnitude below 4 wraps into the top
// of the six bits; 0 for no prediction.
inline int jpeg_prediction_bits(int p1) { return p1 == 0 ? 0 : (((p1 < 0 ? -p1 : p1) - 4) & 63) << 9; }

// Signed log magnitude of x: sign(x) * (log_table[10|x| + 1] / 10).
int jpeg_log_magnitude(int x);
