// The SDK headers used from C (the header compile checks are built into this test's target).
#include <gtest/gtest.h>

#include "c_usage.h"
#include "tests/support/standin.hpp"

namespace {

class HeadersTest : public corvanes::testing::StandinTest {};

TEST_F(HeadersTest, CProgramsUseTheSdkThroughItsHeaders) {
  char failure[512] = "";
  EXPECT_EQ(vyx_c_usage_check(failure, sizeof failure), 0) << failure;
}

}  // namespace
