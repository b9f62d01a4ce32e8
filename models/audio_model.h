// The audio model's contexts, exposed for tests.
#pragma once
#include "core/coding_state.h"

// The ten hashed context values (before hashing by the map) and the seven
// direct context values of the byte about to be coded, at frame byte f
// (byte bs of a sample of channel ch), from the predictor's state after the
// sample start and the last three bytes.
struct AudioContexts {
  U32 hashed[10];
  int direct[7];
};
AudioContexts audio_contexts(int f, int bs, int ch);

// The bit counter over the frame that selects the weight sets (it carries
// over from one audio block to the next).
int audio_frame_bit_counter();
