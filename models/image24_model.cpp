// 24-bit images after the colour transform: three bytes per pixel, rows of w
// bytes. Like the 8-bit model, with neighbours three bytes apart (the same
// plane), the colour index in every hashed context, contexts that take in the
// other planes of the same pixel, and a bit counter over a whole pixel.
#include "core/adaptive.h"
#include "core/history_map.h"
#include "models/image_model.h"
#include "models/models.h"

namespace {

// Every call of the run modulo 24, never reset: how it splits into the three
// bytes of a pixel depends on the sizes of earlier "24b-image" blocks.
int bit_counter = 0;

// Built at the first "24b-image" bit of the run, in this order. Map 8 has
// 512 rows (mean and spread); map 9 never gets a context, so it predicts
// from partial_byte alone in row 0.
struct Maps {
  DirectProbMap direct_maps[10] = {DirectProbMap(0x20000), DirectProbMap(0x20000), DirectProbMap(0x20000),
                                   DirectProbMap(0x20000), DirectProbMap(0x20000), DirectProbMap(0x20000),
                                   DirectProbMap(0x20000), DirectProbMap(0x20000), DirectProbMap(0x40000),
                                   DirectProbMap(0x20000)};
  HashedHistoryMap map{4 * model_mem(), 13};
};
Maps& maps() {
  static Maps t;
  return t;
}

}  // namespace

int image24_bit_counter_value() { return bit_counter; }
const DirectProbMap& image24_direct_map(int i) { return maps().direct_maps[i]; }
const HashedHistoryMap& image24_hashed_map() { return maps().map; }

void image24_model(NeuralMixer& m, int w) {
  Maps& st = maps();
  DirectProbMap* direct_maps = st.direct_maps;
  HashedHistoryMap& map = st.map;

  const U32 uw = U32(w);
  if (bit_pos == 0) {
    const int W = pixel_back(3), WW = pixel_back(6);
    const int N = pixel_back(uw), NN = pixel_back(2 * uw);
    const int NE = pixel_back(uw - 3), NNE = pixel_back(2 * uw - 3), NNEE = pixel_back(2 * uw - 6);
    const int NW = pixel_back(uw + 3), NNWW = pixel_back(2 * uw + 6);
    const int P1 = pixel_back(1), P2 = pixel_back(2);
    const int W1 = pixel_back(4), N1 = pixel_back(uw + 1), NE1 = pixel_back(uw - 2);
    int s;
    const int v = neighbour_spread(uw, 3, s);
    // The colour index comes from the position in the whole coded stream
    // (headers and earlier files count), with C's % on the 32-bit count.
    const U32 t = U32(byte_pos % 3);

    const U32 none = 0xFFFFFFFF;
    const U32 ctx[13][4] = {
        {U32(W), t, none, none},
        {U32(W), U32(P1), t, none},
        {U32(W), U32(P1 >> 2), U32(P2 >> 6), t},
        {U32(N), t, none, none},
        {U32(N), U32(P1), t, none},
        {U32(N), U32(P1 >> 2), U32(P2 >> 6), t},
        {U32((W + N) >> 3), U32(P1 >> 5), U32(P2 >> 5), t},
        {U32(P1), U32(P2), t, none},
        {U32(W), U32(P1 - W1), t, none},
        {U32(W + P1 - W1), t, none, none},
        {U32(N), U32(P1 - N1), t, none},
        {U32(N + P1 - N1), t, none, none},
        {U32(s >> 2), U32(v >> 5), t, none},
    };
    for (U32 i = 0; i < 13; i++) map.set_context(hash5(i + 1, ctx[i][0], ctx[i][1], ctx[i][2], ctx[i][3]));

    // Unhalved predictions; the maps keep the low 8 bits of the 32-bit
    // pattern (9 bits in map 8).
    direct_maps[0].set_context(W + N - NW);
    direct_maps[1].set_context(W + NE - N);
    direct_maps[2].set_context(2 * W - WW);
    direct_maps[3].set_context(2 * N - NN);
    direct_maps[4].set_context(2 * NW - NNWW);
    direct_maps[5].set_context(2 * NE - NNEE);
    direct_maps[6].set_context(NE + P1 - NE1);
    direct_maps[7].set_context(N + NE - NNE);
    direct_maps[8].set_context(((2 * v) & 0x180) | (s >> 3));
  }

  for (int i = 0; i < 10; i++) direct_maps[i].mix(m, 7);
  map.add_inputs(m);

  if (++bit_counter > 23) bit_counter = 0;
  select_image_weight_sets(m, bit_counter, 24, uw, 3);
}
