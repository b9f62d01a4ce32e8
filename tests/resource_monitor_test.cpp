// The memory count from start-up to the report line of a finished run.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "core/resource_monitor.h"

TEST(Startup, CountsTheStartupTables) {
  // Generator window 256 + logarithm table 65536 + logit table 8192.
  EXPECT_EQ(resource_monitor.in_use, 73984);
  EXPECT_EQ(resource_monitor.peak, 73984);
}

// The memory line of a finished run, with the peak in bytes.
TEST(ResourceMonitor, ReportLine) {
  testing::internal::CaptureStdout();
  resource_monitor.report();
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(out, std::regex("Time [0-9]+\\.[0-9][0-9] sec, used 73984 bytes of memory\n"))) << out;
}
