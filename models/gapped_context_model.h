// Contexts of the gapped model, kept apart from its map so that they can be
// checked on their own.
#pragma once
#include "core/coding_state.h"

constexpr int kGappedContextCount = 40;
// From len_log, the order count (0..9, before model_step lowers it),
// last_four_bytes and back(1..10).
void gapped_contexts(int len_log, int order, U32 out[kGappedContextCount]);
