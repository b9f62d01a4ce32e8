// Placeholder until this model lands: adds no inputs.
#include "models/models.h"

void image8_model(NeuralMixer&, int) {}
