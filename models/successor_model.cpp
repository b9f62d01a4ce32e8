// Successor model: the bytes that followed the last byte and the last byte
// pair before, as 6 contexts (36 inputs per bit).
#include "models/successor_model.h"

#include "models/context_model.h"
#include "models/models.h"

void SuccessorContexts::update() {
  const U32 b1 = last_four_bytes & 0xFF, b2 = (last_four_bytes >> 8) & 0xFF;
  const U32 b3 = (last_four_bytes >> 16) & 0xFF;
  successors_of_byte[b2] = successors_of_byte[b2] << 8 | b1;
  U16& pair = successors_of_pair[b3 * 256 + b2];
  pair = U16(U32(pair) << 8 | b1);
  // Read after the updates, so a repeated byte is already its own successor.
  const U32 d1 = successors_of_byte[b1] << 8 | b1;
  const U32 d2 = U32(successors_of_pair[b2 * 256 + b1]) << 16 | (b2 * 256 + b1);
  context[0] = d1;
  context[1] = d2;
  context[2] = d1 & 0xFF00;
  context[3] = d2 & 0xFF0000;
  context[4] = d1 & 0xFFFF;
  context[5] = d2 & 0xFFFFFF;
}

void successor_model(NeuralMixer& m) {
  static HashedHistoryMap successor_map(model_mem(), SuccessorContexts::kCount);
  static SuccessorContexts state;
  mix_contexts(m, successor_map, state);
}
