// Placeholder until this model lands: adds no inputs.
#include "models/models.h"

void delimiter_distance_model(NeuralMixer&) {}
