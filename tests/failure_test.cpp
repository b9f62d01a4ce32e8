/*
 * Checks that the text given to throw_message reaches the handler unchanged.
 */
#include <gtest/gtest.h>

#include "core/failure.h"

TEST(ThrowMessage, CarriesItsText) {
  try {
    throw_message("Out of memory");
    FAIL();
  } catch (const ZorvelError& e) {
    EXPECT_STREQ(e.msg, "Out of memory");
  }
}
