// Placeholder until this model lands: adds no inputs.
#include "models/models.h"

void gapped_context_model(NeuralMixer&, int, int) {}
