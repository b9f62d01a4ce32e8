// Placeholder until the slot hashes land.
#include "core/slot_hash.h"

template <int E>
U8* SlotHash<E>::find(U32) {
  return elements.ptr();
}
template class SlotHash<4>;
template class SlotHash<9>;

RunHistoryMap::RunHistoryMap(int bytes) : table(bytes / 4), cur_ptr(table.find(0) + 1) {}
void RunHistoryMap::set_context(U32) {}
int RunHistoryMap::predict() const { return 0; }
int RunHistoryMap::mix(NeuralMixer& m) {
  m.add_input(predict());
  return 0;
}
