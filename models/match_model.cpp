// Placeholder until this model lands: adds no inputs.
#include "models/models.h"

int history_match_model(NeuralMixer&) { return 0; }
