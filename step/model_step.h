// The per-bit model step: follows the block framing in the coded bytes, trains
// the main mixer, runs the models that apply and returns the mixed probability.
#pragma once
#include "core/mixer.h"

// The main mixer's shape. 825 inputs: what the largest path adds (level 4 and
// above in an "exe" block: bias, match model, order-n and run maps, the seven
// general models and the x86 model). 3095 weight sets: one table shared by
// the selections of every path, of which the general path's seven (ranges
// 264, five of 256, and 1536) reach row 3079. 7 sets selected per bit, and
// every weight starts at 128.
constexpr MixerShape kMainMixerShape{825, 3095, 7, 128};

int model_step();
// The number of inputs the last model_step call added to the main mixer,
// before padding (for tests that pin each path's input count).
int model_step_inputs_added();
// The main mixer once the first model_step call has built it, else null
// (for tests of the weight-set selections).
const NeuralMixer* model_step_mixer();
// The order-n map once built, else null (for tests of the contexts it is set with).
class HashedHistoryMap;
const HashedHistoryMap* model_step_order_map();
// The run map of the last 7, 10 or 12 bytes once built, else null.
class RunHistoryMap;
const RunHistoryMap* model_step_run_map(int order);
