// Every realisation of the mixer kernels this build has: the scalar
// definition, the dispatch the program uses, and each vector form the
// processor can run. Tests hold them all to the scalar results.
#pragma once
#include <vector>

#include "core/mixer.h"

struct MixerKernel {
  const char* name;
  int (*dot)(const short*, const short*, int);
  void (*train)(const short*, short*, int, int);
};

inline std::vector<MixerKernel> mixer_kernels() {
  std::vector<MixerKernel> k = {{"scalar", dot_product_scalar, train_weights_scalar},
                                {"dispatch", dot_product, train_weights}};
#ifdef ZORVEL_SSE2
  k.push_back({"sse2", dot_product_sse2, train_weights_sse2});
#ifdef ZORVEL_AVX2
  if (cpu_has_avx2()) k.push_back({"avx2", dot_product_avx2, train_weights_avx2});
#endif
#endif
  return k;
}
