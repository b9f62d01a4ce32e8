// x86 code model: for each distance i = 1..14 it supposes an instruction began
// i bytes back and hashes that instruction's prefix kinds, opcode byte and
// ModRM byte (register field masked off); the last seven contexts also carry
// the last byte. Only in "exe" blocks at levels 4 to 8.
#include "models/x86_code_model.h"

#include "core/coding_state.h"
#include "core/history_map.h"
#include "core/ring_buffer.h"
#include "models/models.h"

int x86_prefix_kind(int i) {
  int c = history.back(i);
  return c == 0x0F ? 1 : c == 0x66 ? 2 : c == 0x67 ? 3 : 0;
}

// A term is taken only while its distance is at least 1, so small i have
// fewer fields (and i = 0 gives x << 20 alone).
int x86_context(int i, int x) {
  U32 prefix = U32(4 * (i >= 1 ? x86_prefix_kind(i) : 0) + (i >= 2 ? x86_prefix_kind(i - 1) : 0));
  U32 opcode = i >= 3 ? U32(history.back(i - 2)) : 0;
  U32 modrm = i >= 4 ? U32(history.back(i - 3)) & 0xC7 : 0;
  return int(prefix | opcode << 4 | modrm << 12 | U32(x) << 20);
}

void x86_code_model(NeuralMixer& m) {
  // Never reset: its statistics carry from one "exe" block and file to the next.
  static HashedHistoryMap x86_code_map(model_mem(), 14);
  if (bit_pos == 0) {
    const int b1 = history.back(1);
    // The order of the 14 contexts is part of the format.
    for (int i = 1; i <= 14; i++) x86_code_map.set_context(U32(x86_context(i, i >= 8 ? b1 : 0)));
  }
  x86_code_map.add_inputs(m);
}
