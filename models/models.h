// The context models that model_step calls. Each is a free function that adds
// its inputs to the mixer it is given and keeps its state in function-local
// statics built on its first call (sized by the level of that moment).
#pragma once
#include "core/mixer.h"

// Every level, every block: 3 inputs; returns the current match length.
int history_match_model(NeuralMixer& m);

// Typed blocks (types 3, 4, 5, 6, 1); w is the block's info.
void bilevel_image_model(NeuralMixer& m, int w);
void image8_model(NeuralMixer& m, int w);
void image24_model(NeuralMixer& m, int w);
void audio_model(NeuralMixer& m, int format);
// Nonzero: model_step mixes at once; 0: the general path runs.
int jpeg_coefficient_model(NeuralMixer& m);

// The general path at levels 4..8, called in this order.
void gapped_context_model(NeuralMixer& m, int len_log, int order);
void delimiter_distance_model(NeuralMixer& m);
void record_length_model(NeuralMixer& m);
void word_context_model(NeuralMixer& m);
void successor_model(NeuralMixer& m);
void markov_graph_model(NeuralMixer& m);
void text_structure_model(NeuralMixer& m);
void x86_code_model(NeuralMixer& m);
