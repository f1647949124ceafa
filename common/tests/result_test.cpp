/*
 * Checks Result and Error from both sides. The first tests take a success and a failure through
 * the value and void forms, the next ones match errors by domain and code, and the last expects
 * the process to die on access to the wrong side. half() supplies both outcomes: half(4) holds 2,
 * half(3) holds the error "odd".
 */
#include "common/result.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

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
  // std::move picks the rvalue overload of value(); the lvalue one returns a T&, from which a
  // unique_ptr cannot be built.
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 5);
}

TEST(Result, VoidResult) {
  Result<void> fine;
  EXPECT_TRUE(fine.ok());
  Result<void> failed = Error("no");
  EXPECT_EQ(failed.error().message, "no");
}

TEST(Error, FromAGErrorKeepsDomainCodeAndMessage) {
  GError* gerror = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOENT, "gone");
  Error error = Error::from_gerror(gerror);
  // Freed before the checks, which therefore also show that Error holds its own copy of the
  // message.
  g_error_free(gerror);
  EXPECT_EQ(error.domain, G_FILE_ERROR);
  EXPECT_EQ(error.code, G_FILE_ERROR_NOENT);
  EXPECT_EQ(error.message, "gone");
  EXPECT_TRUE(error.matches(G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_FALSE(error.matches(G_FILE_ERROR, G_FILE_ERROR_EXIST));
  EXPECT_FALSE(error.matches(G_KEY_FILE_ERROR, G_FILE_ERROR_NOENT)) << "same code, other domain";
  EXPECT_NE(error, Error("gone")) << "equal errors have equal domains and codes";
  EXPECT_EQ(error, Error(G_FILE_ERROR, G_FILE_ERROR_NOENT, "gone"));
}

TEST(Error, AMessageAloneMatchesNoDomain) {
  Error plain("text");
  EXPECT_EQ(plain.domain, 0u);
  EXPECT_EQ(plain.code, 0);
  // G_FILE_ERROR_EXIST is code 0 of its domain.
  EXPECT_FALSE(plain.matches(G_FILE_ERROR, G_FILE_ERROR_EXIST));
}

// The codes of one domain, as an enumeration of the binding declares them.
struct FileCode {
  int raw;
  static GQuark domain() { return G_FILE_ERROR; }
  static FileCode from_raw(int raw) { return FileCode{raw}; }
  bool operator==(const FileCode&) const = default;
};

TEST(Error, KindTypesTheCodeOfItsOwnDomainOnly) {
  EXPECT_EQ(Error(G_FILE_ERROR, G_FILE_ERROR_ISDIR, "dir").kind<FileCode>(), FileCode{G_FILE_ERROR_ISDIR});
  // Same number, other domain: kind() compares the domains first and never reaches from_raw().
  EXPECT_EQ(Error(G_KEY_FILE_ERROR, G_FILE_ERROR_ISDIR, "key").kind<FileCode>(), std::nullopt);
  EXPECT_EQ(Error("plain").kind<FileCode>(), std::nullopt);
}

TEST(ResultDeathTest, WrongSideIsFatal) {
  // The statement runs in a child process, whose error output must match the text below.
  EXPECT_DEATH(
      {
        auto r = half(3);
        (void)r.value();
      },
      "Result accessed as a value but holds the error: odd");
}

}  // namespace
}  // namespace corvanes
