/*
 * Prints the clock() time since construction and the peak tracked bytes.
 */
#include "core/resource_monitor.h"

#include <cinttypes>
#include <cstdio>

void ResourceMonitor::report() const {
  double seconds = double(clock() - start) / CLOCKS_PER_SEC;
  // PRId64 matches the 64-bit peak whatever type int64_t is.
  printf("Time %1.2f sec, used %" PRId64 " bytes of memory\n", seconds, peak);
}
