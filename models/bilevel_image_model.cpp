// Placeholder until this model lands: adds no inputs.
#include "models/models.h"

void bilevel_image_model(NeuralMixer&, int) {}
