/*
 * Throws failures as ZorvelError and prints clock() time with the monitor's peak byte count.
 */
#include "core/tracked_array.h"

#include <cinttypes>
#include <cstdio>

void throw_message(const char* msg) { throw ZorvelError{msg}; }

void ResourceMonitor::report() const {
  double seconds = double(clock() - start) / CLOCKS_PER_SEC;
  printf("Time %1.2f sec, used %" PRId64 " bytes of memory\n", seconds, peak);
}
