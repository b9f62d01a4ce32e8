// Contexts and mixing of the JPEG model: 28 hashed contexts over the decoder
// state, bit histories in a slot hash (one element covers three code bits),
// a model-own mixer and two refiners; two inputs and three weight sets for
// the main mixer.
#include "core/adaptive.h"
#include "core/history_map.h"
#include "core/slot_hash.h"
#include "core/tables.h"
#include "models/jpeg_model.h"

namespace {

constexpr int kContexts = 28;

// Built at the first call that reaches the modelling past the 0xFF case, in
// this order (the resource monitor counts them).
struct JpegContextModel {
  SlotHash9 hash_table{model_mem()};
  TrackedArray<U32> contexts{kContexts};
  // Byte offsets into hash_table of the state that predicts the next bit
  // (32-bit offsets in place of pointers; 0 = none yet, never a state byte).
  TrackedArray<U32> slot_offsets{kContexts};
  AdaptiveProbTable tables[kContexts];
  NeuralMixer inner_mixer{kJpegInnerMixerShape};
  CountedRefiner refiner1{0x8000};
  CountedRefiner refiner2{0x10000};
};

// Calls since the last lookup; 2 makes the first run a lookup.
int reuse_counter = 2;
JpegContextModel* built_model = nullptr;

void compute_contexts(JpegState& s, U32 cc, int position_context, U32* cx) {
  const int* P = s.predictions.ptr();
  const int* N = s.neighbour_coefs.ptr();
  const int S0 = s.size_sums[0], S2 = s.size_sums[2], Y = s.symbol_history;
  const int z = s.mcu_pos & 63, zc = kZigzagCol[z], zr = kZigzagRow[z];
  const int col = s.mcu_column;
  // The same zigzag index one MCU row above and in the previous block of
  // the component.
  const U32 ia = s.coef_info.at(int(s.coef_count - U32(s.mcu_size) * U32(s.mcus_per_row)));
  const U32 ib = s.coef_info.at(int(s.coef_count - U32(s.block_back_distance[s.mcu_pos >> 6])));
  auto h = [cc](U32 salt, int a, int b = -1, int c = -1) { return hash5(salt, cc, U32(a), U32(b), U32(c)); };
  auto sh8 = [](int x) { return int(U32(x) << 8); };
  cx[0] = h(1, position_context, P[2], S2 >> 6);
  cx[1] = h(2, position_context, P[0], S2 >> 6);
  cx[2] = h(3, position_context, P[1], S2 >> 6);
  cx[3] = h(4, Y, P[2]);
  cx[4] = h(5, Y, P[0]);
  cx[5] = h(6, Y, P[1]);
  cx[6] = h(7, P[2], P[0]);
  cx[7] = h(8, int(ia), P[3]);
  cx[8] = h(9, int(ib), P[3]);
  cx[9] = h(10, N[0], N[1], P[1]);
  cx[10] = h(11, N[0], N[1], z);
  cx[11] = h(12, zc, N[0], N[2] / 3);
  cx[12] = h(13, zr, N[1], N[3] / 3);
  cx[13] = h(14, s.mcu_pos >> 1);
  cx[14] = h(15, z, col >> 1);
  cx[15] = h(16, col >> 3, int(U32(N[0]) + U32(sh8(N[2] / 4))), int(U32(N[1]) + U32(sh8(N[3] / 4))));
  cx[16] = h(17, S0 >> 3, z);
  cx[17] = h(18, Y, z);
  cx[18] = h(19, s.mcu_pos >> 3, S2 >> 5, P[3]);
  cx[19] = h(20, N[0] / 4, N[1] / 4, P[5]);
  cx[20] = h(21, int(ia), P[6]);
  cx[21] = h(22, int(ib), P[4]);
  // One salt for three contexts: equal predictions share an element.
  cx[22] = h(23, P[2]);
  cx[23] = h(23, P[0]);
  cx[24] = h(23, P[1]);
  cx[25] = h(24, zr, N[1], P[6]);
  cx[26] = h(25, zc, N[0], P[4]);
  cx[27] = h(26, N[0], N[1], P[3]);
}

}  // namespace

const U32* jpeg_context_hashes() { return built_model ? built_model->contexts.ptr() : nullptr; }
const NeuralMixer* jpeg_inner_mixer() { return built_model ? &built_model->inner_mixer : nullptr; }
const CountedRefiner* jpeg_refiner(int i) {
  return built_model ? (i == 1 ? &built_model->refiner1 : &built_model->refiner2) : nullptr;
}

int jpeg_model_contexts(JpegState& s, NeuralMixer& m) {
  if (s.state == 0 || s.scan_start == 0) return s.in_scan_flag;
  // The bits of a stuffed 0x00 or of a marker code.
  if ((bit_pos == 0 ? history.back(2) : history.back(1)) == 0xFF) {
    m.add_input(128);
    m.select_weight_set(1, 8);
    m.select_weight_set(0, 257);
    m.select_weight_set(history.back(1), 256);
    return 1;
  }
  static JpegContextModel cm;
  static const bool exposed = (built_model = &cm) != nullptr;
  (void)exposed;
  U8* const elements = cm.hash_table.element(0);
  U32* const offsets = cm.slot_offsets.ptr();
  if (offsets[kContexts - 1] != 0)
    for (int i = 0; i < kContexts; i++) elements[offsets[i]] = kBitHistoryNext[elements[offsets[i]]][last_bit];
  cm.inner_mixer.train();

  const int block = s.mcu_pos >> 6, z = s.mcu_pos & 63;
  // A guard only: accepted layouts keep the block index and component small.
  const int comp = block >= 0 && block <= 9 ? s.block_component[block] : 256;
  const int position_context = comp * 64 + z;
  const U32 code_context = jpeg_code_context(s.code_length, s.code_value, z, comp);

  if (++reuse_counter > 2 || s.code_length == 0) reuse_counter = 0;
  if (position_context < 0 || position_context > 255) {
    s.state = 0;
    return s.in_scan_flag;
  }
  if (reuse_counter == 0) {
    compute_contexts(s, code_context, position_context, cm.contexts.ptr());
    for (int i = 0; i < kContexts; i++) cm.hash_table.prefetch(cm.contexts[i]);
  }

  cm.inner_mixer.add_input(128);
  const U32 bit = s.code_value & 1;  // the code bit just decoded
  for (int i = 0; i < kContexts; i++) {
    if (reuse_counter == 0)
      offsets[i] = U32(cm.hash_table.find(cm.contexts[i]) + 1 - elements);
    else if (reuse_counter == 1)
      offsets[i] += 3 * bit + 1;
    else
      offsets[i] += bit + 1;
    cm.inner_mixer.add_input(prob_to_logit(cm.tables[i].predict(elements[offsets[i]], 1023)));
  }
  cm.inner_mixer.select_weight_set(s.mcu_column == 0 ? 1 : 0, 2);
  cm.inner_mixer.select_weight_set(position_context, 256);
  cm.inner_mixer.select_weight_set(int(code_context & 0x1FF), 512);
  int p = cm.inner_mixer.mix();
  m.add_input(prob_to_logit(p));

  p = cm.refiner1.refine(p, int(code_context & 0x1FF) | jpeg_prediction_bits(s.predictions[1]), 1023);
  p = cm.refiner2.refine(p, (position_context << 8) | int(code_context & 0xFF), 255);
  m.add_input(prob_to_logit(p));

  m.select_weight_set(1, 8);
  m.select_weight_set(int(code_context & 0xFF) + 1, 257);
  m.select_weight_set(history.back(1), 256);
  return 1;
}
