#include <gtest/gtest.h>

#include "core/tables.h"

// The start-up objects hold exactly the bytes of the generator window and
// the two tables.
TEST(Startup, CountsTheStartupTables) { EXPECT_EQ(resource_monitor.in_use, 73984); }
