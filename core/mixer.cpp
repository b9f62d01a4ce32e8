#include "core/mixer.h"

#include "core/tables.h"

int dot_product_scalar(const short* x, const short* w, int n) {
  U32 sum = 0;
  for (int i = 0; i < n; i += 2) {
    // The pair sum wraps only for four lanes of -32768, giving -2^31.
    int32_t pair = int32_t(U32(int32_t(x[i]) * w[i]) + U32(int32_t(x[i + 1]) * w[i + 1]));
    sum += U32(pair >> 8);
  }
  return int32_t(sum);
}

static inline int sat16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

void train_weights_scalar(const short* x, short* w, int n, int err) {
  int e = short(err);
  for (int i = 0; i < n; i++) {
    int a = sat16(2 * x[i]);
    int h = (a * e) >> 16;
    int d = (h + 1) >> 1;
    w[i] = short(sat16(w[i] + d));
  }
}

// Vector kernels come with the SSE2 build; until then the scalar ones serve.
int dot_product(const short* x, const short* w, int n) { return dot_product_scalar(x, w, n); }
void train_weights(const short* x, short* w, int n, int err) { train_weights_scalar(x, w, n, err); }

NeuralMixer::NeuralMixer(int n, int m, int s, int w)
    : input_capacity((n + 7) & ~7),
      set_count(m),
      select_count(s),
      inputs(input_capacity),
      weights(input_capacity * m),
      selected_rows(s),
      outputs(s) {
  for (int i = 0; i < s; i++) outputs[i] = 2048;
  for (int i = 0; i < input_capacity * m; i++) weights[i] = short(w);
  if (s > 1) second_layer = new NeuralMixer(s, 1, 1, 32767);
}

NeuralMixer::~NeuralMixer() { delete second_layer; }

int NeuralMixer::mix() {
  while (input_count & 7) inputs[input_count++] = 0;
  if (second_layer) {
    second_layer->train();
    for (int i = 0; i < sel_count; i++) {
      outputs[i] = input_count == 0
                       ? 4095
                       : logistic_to_prob(dot_product(inputs.ptr(), &weights[selected_rows[i] * input_capacity],
                                                      input_count) >>
                                          5);
      second_layer->add_input(prob_to_logit(outputs[i]));
    }
    second_layer->select_weight_set(0, 1);
    return second_layer->mix();
  }
  outputs[0] = input_count == 0 ? 4095 : logistic_to_prob(dot_product(inputs.ptr(), weights.ptr(), input_count) >> 8);
  return outputs[0];
}

void NeuralMixer::train() {
  for (int i = 0; i < sel_count; i++) {
    int err = ((last_bit << 12) - outputs[i]) * 7;
    if (err != 0 && input_count > 0)
      train_weights(inputs.ptr(), &weights[selected_rows[i] * input_capacity], input_count, err);
  }
  sel_count = row_base = input_count = 0;
}
