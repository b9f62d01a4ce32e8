// Gapped context model: byte pairs with gaps between them, the last four bytes
// under fixed bit masks, and the match length and order count alone and with
// single bytes, as 40 contexts (240 inputs per bit).
#include "models/gapped_context_model.h"

#include "core/history_map.h"
#include "core/ring_buffer.h"
#include "models/models.h"

namespace {

// Bit masks over the last four bytes; those with a 0x00 top byte leave out
// the oldest one.
constexpr U32 kGapMasks[13] = {0x00F0F0FF, 0x00FF00FF, 0xFF0000FF, 0x00F8F8F8, 0xF8F8F8F8, 0x00F0F0F0, 0xF0F0F0F0,
                               0x00E0E0E0, 0xE0E0E0E0, 0x810000C1, 0xC3CCC38C, 0x0081CC81, 0x00C10081};

}  // namespace

void gapped_contexts(int len_log, int order, U32 out[kGappedContextCount]) {
  U32 b[11];
  for (int i = 1; i <= 10; i++) b[i] = U32(history.back(i));
  const U32 ll = U32(len_log);
  U32* x = out;
  *x++ = ll;
  *x++ = U32(order);
  *x++ = b[1] | b[5] << 8;
  *x++ = b[1] | b[6] << 8;
  *x++ = b[3] | b[6] << 8;
  *x++ = b[4] | b[8] << 8;
  for (U32 mask : kGapMasks) *x++ = last_four_bytes & mask;
  for (int i = 1; i <= 7; i++) {
    *x++ = ll | b[i] << 8;
    *x++ = b[i + 1] | b[i + 2] << 8;
    *x++ = b[i + 1] | b[i + 3] << 8;
  }
}

void gapped_context_model(NeuralMixer& m, int len_log, int order) {
  static HashedHistoryMap gapped_map(model_mem() * 2, kGappedContextCount);
  if (bit_pos == 0) {
    U32 context[kGappedContextCount];
    gapped_contexts(len_log, order, context);
    for (U32 cx : context) gapped_map.set_context(cx);
  }
  gapped_map.add_inputs(m);
}
