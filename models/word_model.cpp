// Placeholder until this model lands: adds no inputs.
#include "models/models.h"

void word_context_model(NeuralMixer&) {}
