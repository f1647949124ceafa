// The server's reconnection policy read from its extension data, without a display: what
// becomes of the authentication token, the count of attempts, whether reconnection is armed and
// the line logged, for every level of the JSON text and every number class of the time-out.

#include "viewer/src/connection/extension_data.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace viewer::connection {
namespace {

using Line = ReconnectionPolicy::Line;

// The five lines the policy can ask its caller to log in these tests. Level and text are both
// compared, so rewording a message or changing its severity fails the rows that expect it.
const Line kNoData{logging::Level::Info, "Server extension data is null or empty"};
const Line kNotJson{logging::Level::Warn, "Could not parse server extension data"};
const Line kNoInfo{logging::Level::Info, "Server extension data does not contain reconnect info"};
const Line kDisabled{logging::Level::Info, "Auto reconnect has been disabled by policy"};
const Line kNulInToken{logging::Level::Warn, "Server reconnection token contains a NUL byte, ignoring it"};

// The token "tok" with the time-out written as `timeout` (absent when empty).
std::string enabled_with_timeout(const std::string& timeout) {
  // Leaves two objects open, which the "}}" at the end closes. The time-out is inserted as raw
  // JSON, so the caller picks its type: 600 becomes a number, while "600" with its quotes becomes
  // a string.
  std::string text = R"({"reconnectInfo":{"reconnectEnabled":true,"reconnectToken":"tok")";
  if (!timeout.empty()) text += R"(,"reconnectTimeoutConnectionViewer":)" + timeout;
  return text + "}}";
}

// `replaces_token` and `token` are separate because an unset token has two meanings: keep the one
// in use when the flag is false, drop it when the flag is true. An unset `line` means that the
// policy supplies none.
struct Row {
  const char* name;
  std::optional<std::string> data;
  bool replaces_token;
  std::optional<std::string> token;
  std::int64_t count;
  bool armed;
  std::optional<Line> line;
};

TEST(ExtensionDataTest, EachTextGivesItsTokenCountArmingAndLine) {
  // The rows follow the checks from the outside in: data present, valid JSON, reconnectInfo an
  // object, reconnectEnabled exactly true, then the token. An earlier failure decides the line and
  // leaves the count at 240. Once enabled, the time-out is read even if the token is unusable,
  // which is why 600 gives 121 there without arming. An empty token is passed on as "" but does
  // not arm either.
  const std::vector<Row> rows = {
      // No data keeps the token in use.
      {"absent", std::nullopt, false, std::nullopt, 240, false, kNoData},
      {"empty", "", false, std::nullopt, 240, false, kNoData},
      // Anything else clears it first.
      {"not JSON", "reconnect please", true, std::nullopt, 240, false, kNotJson},
      {"JSON with trailing text", "{} {}", true, std::nullopt, 240, false, kNotJson},
      {"a string that is not UTF-8", "{\"reconnectInfo\":\"\xff\"}", true, std::nullopt, 240, false, kNotJson},
      {"a single space", " ", true, std::nullopt, 240, false, kNotJson},
      {"an array", "[]", true, std::nullopt, 240, false, kNoInfo},
      {"a string", "\"x\"", true, std::nullopt, 240, false, kNoInfo},
      {"a number", "600", true, std::nullopt, 240, false, kNoInfo},
      {"an object without the member", R"({"other":{"reconnectEnabled":true}})", true, std::nullopt, 240, false,
       kNoInfo},
      {"the member as an array", R"({"reconnectInfo":[{"reconnectEnabled":true}]})", true, std::nullopt, 240, false,
       kNoInfo},
      {"the member as a string", R"({"reconnectInfo":"on"})", true, std::nullopt, 240, false, kNoInfo},
      {"the member as null", R"({"reconnectInfo":null})", true, std::nullopt, 240, false, kNoInfo},
      {"the member nested one level down", R"({"x":{"reconnectInfo":{"reconnectEnabled":true}}})", true, std::nullopt,
       240, false, kNoInfo},
      {"no switch", R"({"reconnectInfo":{"reconnectToken":"tok"}})", true, std::nullopt, 240, false, kDisabled},
      {"switched off", R"({"reconnectInfo":{"reconnectEnabled":false,"reconnectToken":"tok"}})", true, std::nullopt,
       240, false, kDisabled},
      {"the switch as a string", R"({"reconnectInfo":{"reconnectEnabled":"true","reconnectToken":"tok"}})", true,
       std::nullopt, 240, false, kDisabled},
      {"the switch as a number", R"({"reconnectInfo":{"reconnectEnabled":1,"reconnectToken":"tok"}})", true,
       std::nullopt, 240, false, kDisabled},
      {"the switch as null", R"({"reconnectInfo":{"reconnectEnabled":null}})", true, std::nullopt, 240, false,
       kDisabled},
      // Enabled: the caller logs what follows.
      {"enabled without a token",
       R"({"reconnectInfo":{"reconnectEnabled":true,"reconnectTimeoutConnectionViewer":600}})", true, std::nullopt, 121,
       false, std::nullopt},
      {"enabled with a token that is not text", R"({"reconnectInfo":{"reconnectEnabled":true,"reconnectToken":7}})",
       true, std::nullopt, 240, false, std::nullopt},
      {"enabled with an empty token", R"({"reconnectInfo":{"reconnectEnabled":true,"reconnectToken":""}})", true, "",
       240, false, std::nullopt},
      {"enabled with a token, no time-out", enabled_with_timeout(""), true, "tok", 240, true, std::nullopt},
      {"unknown members everywhere",
       R"({"a":1,"reconnectInfo":{"b":[],"reconnectEnabled":true,"reconnectToken":"tok","c":{}},"d":null})", true,
       "tok", 240, true, std::nullopt},
      {"a repeated member: the last one counts",
       R"({"reconnectInfo":{"reconnectEnabled":false,"reconnectEnabled":true,"reconnectToken":"a","reconnectToken":"b"}})",
       true, "b", 240, true, std::nullopt},
      {"an escaped token", R"({"reconnectInfo":{"reconnectEnabled":true,"reconnectToken":"t\u00e9\"k"}})", true,
       "t\xc3\xa9\"k", 240, true, std::nullopt},
      // A NUL byte would cut the token short at the SDK: no token, and a line without it.
      {"a token with a NUL byte", R"({"reconnectInfo":{"reconnectEnabled":true,"reconnectToken":"ab\u0000cd"}})", true,
       std::nullopt, 240, false, kNulInToken},
      {"a token of a NUL byte alone",
       R"({"reconnectInfo":{"reconnectEnabled":true,"reconnectToken":"\u0000","reconnectTimeoutConnectionViewer":600}})",
       true, std::nullopt, 121, false, kNulInToken},
      {"a NUL byte in another member",
       R"({"reconnectInfo":{"reconnectEnabled":true,"reconnectToken":"tok","x":"\u0000"}})", true, "tok", 240, true,
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Keeps absent data apart from an empty string on the way in, although both must lead to the
    // same policy.
    const ReconnectionPolicy policy =
        read_reconnection_policy(row.data ? std::optional<std::string_view>(*row.data) : std::nullopt);
    EXPECT_EQ(policy.replaces_token, row.replaces_token);
    // Fatal so that the token is not dereferenced when it is missing. A failure here ends the
    // whole test, and the rows after it are not run.
    ASSERT_EQ(policy.token.has_value(), row.token.has_value());
    if (row.token) {
      EXPECT_EQ(policy.token->as_str(), *row.token);
    }
    EXPECT_EQ(policy.count, row.count);
    EXPECT_EQ(policy.armed, row.armed);
    // Guards the two reads through `line` below in the same way.
    ASSERT_EQ(policy.line.has_value(), row.line.has_value());
    if (row.line) {
      EXPECT_EQ(policy.line->level, row.line->level);
      EXPECT_EQ(policy.line->text, row.line->text);
    }
  }
}

// The expected counts fit timeout / 5 + 1 with integer division: 600 gives 121, 599 gives 119 + 1
// = 120, and 4 gives 0 + 1 = 1. Below zero, -4 still gives 1, -5 gives 0 and -14 gives -2 + 1 =
// -1. A value that is not a signed 64-bit integer keeps 240 and is not clamped: one past the
// maximum falls back to the default. "-0" does so too, although "0" gives 1.
TEST(ExtensionDataTest, TheTimeOutGivesTheCountOnlyAsASigned64BitInteger) {
  const struct {
    const char* timeout;
    std::int64_t count;
  } rows[] = {
      {"600", 121},
      {"599", 120},
      {"10", 3},
      {"9", 2},
      {"5", 2},
      {"4", 1},
      {"1", 1},
      {"0", 1},
      {"-4", 1},
      {"-5", 0},
      {"-9", 0},
      {"-10", -1},
      {"-11", -1},
      {"-14", -1},
      {"-15", -2},
      // Floats, also those of integral value, and texts leave the default.
      {"600.5", 240},
      {"600.0", 240},
      {"6e2", 240},
      {"-0", 240},
      {"\"600\"", 240},
      {"null", 240},
      {"true", 240},
      {"[600]", 240},
      {"{\"value\":600}", 240},
      // The limits of a signed 64-bit count.
      {"9223372036854775807", 1844674407370955162},
      {"9223372036854775808", 240},
      {"18446744073709551615", 240},
      {"18446744073709551616", 240},
      {"123456789012345678901234567890", 240},
      {"-9223372036854775808", -1844674407370955160},
      {"-9223372036854775809", 240},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.timeout);
    const std::string text = enabled_with_timeout(row.timeout);
    const ReconnectionPolicy policy = read_reconnection_policy(text);
    EXPECT_EQ(policy.count, row.count);
    // The count never changes whether the token arms reconnection.
    EXPECT_TRUE(policy.armed);
    // A time-out of the wrong type or out of range is passed over silently: no line reports that
    // the default was used.
    EXPECT_FALSE(policy.line);
  }
}

// Calls the formula directly, without JSON in between. The negative values tell truncation from
// rounding down: -1 / 5 is 0 and gives 1, where rounding down would give 0; -6 gives -1 + 1 = 0
// instead of -1.
TEST(ExtensionDataTest, TheFormulaTruncatesTowardZeroOverTheWholeRange) {
  EXPECT_EQ(reconnection_attempts(0), 1);
  EXPECT_EQ(reconnection_attempts(-1), 1);
  EXPECT_EQ(reconnection_attempts(-6), 0);
  // The division has to come before the addition. The quotient 1844674407370955161 leaves ample
  // room for the 1, whereas adding to the maximum first would overflow, which is undefined for
  // signed integers.
  EXPECT_EQ(reconnection_attempts(std::numeric_limits<std::int64_t>::max()), 1844674407370955162);
  // At the other end the quotient is -1844674407370955161, and adding 1 brings it to the expected
  // value; the result is negative, so callers can receive counts below zero.
  EXPECT_EQ(reconnection_attempts(std::numeric_limits<std::int64_t>::min()), -1844674407370955160);
}

}  // namespace
}  // namespace viewer::connection
