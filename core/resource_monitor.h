// The count of tracked memory and the start clock behind the final report.
#pragma once
#include <cstdint>
#include <ctime>

// Counts the bytes of every tracked block; the peak ends up in the final
// report. The counters are 64-bit so that no level or header can overflow them.
class ResourceMonitor {
 public:
  ResourceMonitor() : start(clock()) {}
  void account(int64_t delta) {
    in_use += delta;
    if (in_use > peak) peak = in_use;
  }
  // "Time %1.2f sec, used %d bytes of memory\n"
  void report() const;

  int64_t in_use = 0;
  int64_t peak = 0;
  clock_t start;
};
extern ResourceMonitor resource_monitor;
