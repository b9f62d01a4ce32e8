// 8-bit images (grey levels or palette indexes), rows of w bytes. At each byte
// start: 32 hashed contexts of quantised neighbours, averages and gradients,
// five direct contexts from linear predictions of the pixel and one from the
// local mean and spread; every bit mixes them and selects four weight sets.
#include "core/adaptive.h"
#include "core/history_map.h"
#include "models/image_model.h"
#include "models/models.h"

namespace {

// Calls modulo 8; at the selection it equals (bit_pos + 1) mod 8.
int bit_counter = 0;

// Built at the first "8b-image" bit of the run, in this order. Map 5 has
// 512 rows (mean and spread); map 6 never gets a context, so it predicts
// from partial_byte alone in row 0.
struct Maps {
  DirectProbMap direct_maps[7] = {DirectProbMap(0x20000), DirectProbMap(0x20000), DirectProbMap(0x20000),
                                  DirectProbMap(0x20000), DirectProbMap(0x20000), DirectProbMap(0x40000),
                                  DirectProbMap(0x20000)};
  HashedHistoryMap map{4 * model_mem(), 32};
};
Maps& maps() {
  static Maps t;
  return t;
}

}  // namespace

int image8_bit_counter_value() { return bit_counter; }
const DirectProbMap& image8_direct_map(int i) { return maps().direct_maps[i]; }
const HashedHistoryMap& image8_hashed_map() { return maps().map; }

void image8_model(NeuralMixer& m, int w) {
  Maps& st = maps();
  DirectProbMap* direct_maps = st.direct_maps;
  HashedHistoryMap& map = st.map;

  const U32 uw = U32(w);
  if (bit_pos == 0) {
    const int W = pixel_back(1), WW = pixel_back(2), WWW = pixel_back(3);
    const int N = pixel_back(uw), NN = pixel_back(2 * uw);
    const int NE = pixel_back(uw - 1), NNE = pixel_back(2 * uw - 1), NNEE = pixel_back(2 * uw - 2);
    const int NW = pixel_back(uw + 1), NWW = pixel_back(uw + 2), NNWW = pixel_back(2 * uw + 2);
    int s;
    const int v = neighbour_spread(uw, 1, s);

    // The salt is the context's number; unused positions hold -1. Context 26
    // pairs NE with NNWW and context 20 WWW with N: part of the format.
    const U32 none = 0xFFFFFFFF;
    const U32 ctx[32][3] = {
        {U32(W >> 2), U32(N >> 2), none},
        {U32(W >> 2), U32(WW >> 2), none},
        {U32(N >> 2), U32(NN >> 2), none},
        {U32(W >> 2), U32(NE >> 2), none},
        {U32(N >> 2), U32(NW >> 2), none},
        {U32(NW >> 2), U32(NWW >> 2), none},
        {U32(NW >> 2), U32(NNWW >> 2), none},
        {U32(NE >> 2), U32(NNEE >> 2), none},
        {U32((W + N) >> 1), none, none},
        {U32((W + WW) >> 1), none, none},
        {U32((N + NN) >> 1), none, none},
        {U32((W + NE) >> 1), none, none},
        {U32((N + NW) >> 1), none, none},
        {U32((NW + NWW) >> 1), none, none},
        {U32((NW + NNWW) >> 1), none, none},
        {U32((NE + NNEE) >> 1), none, none},
        {U32(N >> 2), U32(W >> 2), U32(NE >> 2)},
        {U32(NE >> 2), U32(N >> 2), U32(NW >> 2)},
        {U32(W >> 2), U32(NE >> 2), U32(NNE >> 2)},
        {U32((WWW + N) >> 1), U32(W >> 2), U32(WW >> 2)},
        {U32((W + WW) >> 1), U32((N + NN) >> 1), U32(NE >> 2)},
        {U32((W + WW) >> 2), U32((NE + N) >> 2), none},
        {U32((W + WW) >> 1), U32((N + NN) >> 1), none},
        {U32((W + WW) >> 1), U32((NE + NNEE) >> 1), none},
        {U32((W + WW) >> 1), U32((NW + NNWW) >> 1), none},
        {U32((N + NN) >> 1), U32((NE + NNWW) >> 1), none},
        {U32((NE + N) >> 1), U32((N + NW) >> 1), none},
        {U32((W + NE) >> 1), U32((N + NN) >> 1), none},
        {U32((W + NE) >> 2), U32((N + NW) >> 2), none},
        {U32((((W - NE) >> 1) + N) >> 2), none, none},
        {U32((((NE - N) >> 1) + W) >> 2), none, none},
        {U32((NE - W + N) >> 2), none, none},
    };
    for (U32 i = 0; i < 32; i++) map.set_context(hash5(i + 1, ctx[i][0], ctx[i][1], ctx[i][2], none));

    // Linear predictions, halved; the maps keep the low 8 bits of the 32-bit
    // pattern (9 bits in map 5), so a negative gradient wraps to a high row.
    direct_maps[0].set_context((W + N) >> 1);
    direct_maps[1].set_context((W + N - NW) >> 1);
    direct_maps[2].set_context((2 * W - WW) >> 1);
    direct_maps[3].set_context((2 * N - NN) >> 1);
    direct_maps[4].set_context((W + N - NE) >> 1);
    direct_maps[5].set_context(((2 * v) & 0x180) | (s >> 3));
  }

  for (int i = 0; i < 7; i++) direct_maps[i].mix(m, 7);
  map.add_inputs(m);

  if (++bit_counter > 7) bit_counter = 0;
  select_image_weight_sets(m, bit_counter, 8, uw, 1);
}
