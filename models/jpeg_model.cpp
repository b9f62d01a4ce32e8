// Placeholder until this model lands: adds no inputs.
#include "models/models.h"

int jpeg_coefficient_model(NeuralMixer&) { return 0; }
