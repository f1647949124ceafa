/*
 * Pins down how UserCreds strips a domain from a user name, first through the static function and
 * then through the constructor, and how the result is written as JSON, compared byte for byte.
 */
#include "client/src/credentials/user_creds.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvanes::credentials {
namespace {

struct NormalizeCase {
  const char* domain;
  const char* user;
  const char* expected;
};

// An exact "@domain" ending is cut first and ends the work. Otherwise a name that is not blank
// keeps what follows its last backslash, so "A\B\carol" gives "carol". With an empty domain the
// ending is a bare "@".
TEST(UserCredsTest, NormalizesUserNames) {
  const NormalizeCase cases[] = {
      {"CORP", "alice@CORP", "alice"},
      {"corp", "alice@CORP", "alice@CORP"},  // the suffix comparison is case-sensitive
      {"CORP", "alice@CORPX", "alice@CORPX"},
      {"CORP", "CORP\\alice", "alice"},
      {"CORP", "A\\B\\carol", "carol"},
      {"CORP", "CORP\\", ""},
      {"CORP", "CORP\\alice@CORP", "CORP\\alice"},  // suffix rule wins, backslash rule not applied
      {"", "alice@", "alice"},
      {"", "alice", "alice"},
      {"CORP", "   ", "   "},
      {"CORP", "", ""},
      {"", "", ""},
      {"CORP", " \\ ", " "},  // not blank once trimmed, so the untrimmed name is split
      {"CORP", " alice@CORP", " alice"},
      {"CORP", "@CORP", ""},
      {"CORP", "bob", "bob"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UserCreds::normalize_user_name(c.domain, c.user), c.expected) << c.domain << " / " << c.user;
}

TEST(UserCredsTest, ConstructorNormalizesOnlyTheUserName) {
  UserCreds creds("CORP", "CORP\\alice", "p@ss\\", 7);
  EXPECT_EQ(creds.domain, "CORP");
  EXPECT_EQ(creds.username, "alice");
  EXPECT_EQ(creds.password.as_str(), "p@ss\\");
  EXPECT_EQ(creds.expiry, 7u);
}

TEST(UserCredsTest, WritesCompactJson) {
  EXPECT_EQ(UserCreds("CORP", "alice", "a\"b", 5).to_json().as_str(),
            R"({"domain":"CORP","username":"alice","password":"a\"b","expiry":5})");
  // The largest 64-bit expiry must come out as a whole number with all its digits.
  EXPECT_EQ(UserCreds("", "", "", 18446744073709551615ull).to_json().as_str(),
            R"({"domain":"","username":"","password":"","expiry":18446744073709551615})");
  EXPECT_EQ(UserCreds("d/é", "u", std::string("\\\b\f\n\r\t\x01\x1f\x20", 9), 0).to_json().as_str(),
            R"({"domain":"d/é","username":"u","password":"\\\b\f\n\r\t\u0001\u001f ","expiry":0})");
}

}  // namespace
}  // namespace corvanes::credentials
