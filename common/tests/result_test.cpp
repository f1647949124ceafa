#include "common/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace corvanes {
namespace {

Result<int> half(int x) {
  if (x % 2) return Error("odd");
  return x / 2;
}

TEST(Result, HoldsAValueOrAnError) {
  auto good = half(4);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 2);
  auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "odd");
  EXPECT_EQ(bad.value_or(7), 7);
}

TEST(Result, MovesOnlyValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 5);
}

TEST(Result, VoidResult) {
  Result<void> fine;
  EXPECT_TRUE(fine.ok());
  Result<void> failed = Error("no");
  EXPECT_EQ(failed.error().message, "no");
}

TEST(ResultDeathTest, WrongSideIsFatal) {
  EXPECT_DEATH(
      {
        auto r = half(3);
        (void)r.value();
      },
      "Result accessed as a value but holds the error: odd");
}

}  // namespace
}  // namespace corvanes
