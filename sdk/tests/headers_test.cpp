// The SDK headers used from C (the header compile checks are built into this test's target).
#include <gtest/gtest.h>

#include "c_usage.h"
#include "test_support.hpp"

namespace {

class HeadersTest : public vyx_test::SdkTest {};

TEST_F(HeadersTest, CProgramsUseTheSdkThroughItsHeaders) {
  char failure[512] = "";
  EXPECT_EQ(vyx_c_usage_check(failure, sizeof failure), 0) << failure;
}

}  // namespace
