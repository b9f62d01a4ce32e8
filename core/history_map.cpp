// Placeholder until the hashed history map lands: adds no inputs.
#include "core/history_map.h"

const U8 kBitHistoryNext[256][4] = {};

U8* SlotBucket::lookup(U16) { return slot[0]; }

HashedHistoryMap::HashedHistoryMap(int bytes, int contexts)
    : context_count(contexts), buckets(bytes >> 6), cur_ptr(contexts), slot_start(contexts),
      cur_ctx(contexts), run_rec(contexts), state_tables(nullptr) {}
HashedHistoryMap::~HashedHistoryMap() {}
void HashedHistoryMap::set_context(U32) {}
int HashedHistoryMap::mix(NeuralMixer&) { return 0; }
int HashedHistoryMap::mix_inputs(NeuralMixer&, int, int, int, int) { return 0; }
int HashedHistoryMap::mix_state(NeuralMixer&, int, AdaptiveProbTable&) { return 0; }
