// Cache prefetch hint for the per-bit path. It only starts a load and never
// changes a result; without ZORVEL_PREFETCH it compiles to nothing.
#pragma once

inline void prefetch_line(const void* p) {
#ifdef ZORVEL_PREFETCH
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}
