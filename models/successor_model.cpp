// Placeholder until this model lands: adds no inputs.
#include "models/models.h"

void successor_model(NeuralMixer&) {}
