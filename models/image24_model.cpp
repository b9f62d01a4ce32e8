// Placeholder until this model lands: adds no inputs.
#include "models/models.h"

void image24_model(NeuralMixer&, int) {}
