// Placeholder until this model lands: adds no inputs.
#include "models/models.h"

void markov_graph_model(NeuralMixer&) {}
