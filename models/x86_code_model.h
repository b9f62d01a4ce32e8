// x86 code model: contexts shaped like the instruction layout (prefixes,
// opcode, ModRM) at 14 supposed instruction starts, for "exe" blocks.
#pragma once

// 1 for 0x0F, 2 for 0x66, 3 for 0x67, 0 otherwise, of history.back(i).
int x86_prefix_kind(int i);
// Context of an instruction supposed to begin i bytes back, with the extra
// field x (0..255) in bits 20..27; fields whose distance would be below 1 are 0.
int x86_context(int i, int x);
