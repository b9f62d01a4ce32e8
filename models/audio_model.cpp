// Placeholder until this model lands: adds no inputs.
#include "models/models.h"

void audio_model(NeuralMixer&, int) {}
