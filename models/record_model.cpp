// Placeholder until this model lands: adds no inputs.
#include "models/models.h"

void record_length_model(NeuralMixer&) {}
