// Delimiter-distance model: the last byte with its distance to the last NUL,
// space and line end, as 3 contexts (18 inputs per bit).
#include "models/delimiter_distance_model.h"

#include "models/context_model.h"
#include "models/models.h"

void DelimiterContexts::update() {
  const U32 b1 = last_four_bytes & 0xFF;
  if (b1 == 0) last_nul_pos = byte_pos;
  if (b1 == 32) last_space_pos = byte_pos;
  if (b1 == 10 || b1 == 13 || b1 == 255) last_line_end_pos = byte_pos;
  auto capped = [](int since) {
    int d = int(U32(byte_pos) - U32(since));
    return U32(d < 255 ? d : 255);
  };
  context[0] = b1 << 8 | capped(last_nul_pos);
  context[1] = b1 << 8 | capped(last_space_pos);
  // The constant is added before the OR.
  context[2] = ((b1 << 8) + 234567u) | capped(last_line_end_pos);
}

void delimiter_distance_model(NeuralMixer& m) {
  static HashedHistoryMap delimiter_map(model_mem(), DelimiterContexts::kCount);
  static DelimiterContexts state;
  mix_contexts(m, delimiter_map, state);
}
