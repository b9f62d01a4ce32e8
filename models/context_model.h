// The common form of the models that are one HashedHistoryMap over contexts
// computed at each byte start.
#pragma once
#include "core/coding_state.h"
#include "core/history_map.h"

// At a byte start the state folds in the byte just completed and its contexts
// are set in their fixed order; on every bit the map adds its inputs.
template <class Contexts>
void mix_contexts(NeuralMixer& m, HashedHistoryMap& map, Contexts& state) {
  if (bit_pos == 0) {
    state.update();
    for (U32 cx : state.context) map.set_context(cx);
  }
  map.add_inputs(m);
}
