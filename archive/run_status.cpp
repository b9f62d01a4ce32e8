/*
 * Keeps one process-wide flag that, once raised, is never lowered here.
 */
#include "archive/run_status.h"

namespace {
bool incomplete = false;
}

void note_incomplete() { incomplete = true; }
bool run_incomplete() { return incomplete; }
