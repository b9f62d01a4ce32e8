// Placeholder until this model lands: adds no inputs.
#include "models/models.h"

void x86_code_model(NeuralMixer&) {}
