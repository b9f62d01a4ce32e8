// Placeholder until this model lands: adds no inputs.
#include "models/models.h"

void text_structure_model(NeuralMixer&) {}
