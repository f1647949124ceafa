#include "client/src/config/launch_uri.hpp"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvanes::config {
namespace {

using ::testing::Optional;

std::optional<std::string> text_of(const std::optional<SecretText>& secret) {
  if (!secret) return std::nullopt;
  return std::string(secret->as_str());
}

// What a parse leaves behind, in one comparable form.
struct Stored {
  std::optional<std::string> user_name{};
  std::optional<std::string> registration_code{};
  std::optional<std::string> mfa_code{};
  std::optional<std::string> sso_state{};
  std::optional<std::string> sso_auth_code{};
  std::optional<std::string> auth_provider{};
  std::optional<std::string> auth_flow{};
  bool operator==(const Stored&) const = default;
};

Stored stored(const LaunchValues& v) {
  return {v.user_name,     v.registration_code, text_of(v.mfa_code), v.sso_state, text_of(v.sso_auth_code),
          v.auth_provider, v.auth_flow};
}

void PrintTo(const Stored& s, std::ostream* out) {
  auto p = [out](const char* name, const std::optional<std::string>& v) {
    *out << name << "=" << (v ? "\"" + *v + "\"" : std::string("none")) << " ";
  };
  p("user", s.user_name);
  p("reg", s.registration_code);
  p("mfa", s.mfa_code);
  p("state", s.sso_state);
  p("code", s.sso_auth_code);
  p("provider", s.auth_provider);
  p("flow", s.auth_flow);
}

struct Case {
  const char* input;
  bool accepted;
  Stored expected;  // from an empty start
};

void PrintTo(const Case& c, std::ostream* out) { *out << "\"" << c.input << "\""; }

class LaunchUriTable : public ::testing::TestWithParam<Case> {};

TEST_P(LaunchUriTable, StoresWhatTheUriCarries) {
  const Case& c = GetParam();
  LaunchValues values;
  EXPECT_EQ(parse_launch_uri(c.input, values), c.accepted);
  EXPECT_EQ(stored(values), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, LaunchUriTable,
    ::testing::Values(
        // user name and registration code
        Case{"corvanes://alice@REGCODE", true, {.user_name = "alice", .registration_code = "REGCODE"}},
        Case{"CORVANES://alice@REGCODE", true, {.user_name = "alice", .registration_code = "REGCODE"}},
        Case{"corvanes://REGCODE", true, {.registration_code = "REGCODE"}},
        Case{"corvanes://ReG+Code1", true, {.registration_code = "ReG+Code1"}},
        Case{"corvanes://R%41B", true, {.registration_code = "R%41B"}},
        Case{"corvanes://R;x", true, {.registration_code = "R;x"}},
        Case{"corvanes://REG&x=1", true, {.registration_code = "REG&x=1"}},
        Case{"corvanes://R:8080", true, {.registration_code = "R"}},
        Case{"corvanes://[::1]", true, {.registration_code = "[::1]"}},
        // a bracketed IPv6 address is written short and in lower case; other hosts stay as written
        Case{"corvanes://[0:0:0:0:0:0:0:1]", true, {.registration_code = "[::1]"}},
        Case{"corvanes://[FE80::1]", true, {.registration_code = "[fe80::1]"}},
        Case{"corvanes://[::ffff:1.2.3.4]", true, {.registration_code = "[::ffff:102:304]"}},
        Case{"corvanes://127.1", true, {.registration_code = "127.1"}},
        Case{"corvanes://0x7F.1", true, {.registration_code = "0x7F.1"}},
        Case{"corvanes://:@R", true, {.registration_code = "R"}},
        Case{"corvanes://%C3%A9l%C3%A8ve@R", true, {.user_name = "\u00e9l\u00e8ve", .registration_code = "R"}},
        Case{"corvanes://a+b%20c@R", true, {.user_name = "a+b c", .registration_code = "R"}},
        Case{"corvanes://u:secret@R", true, {.user_name = "u", .registration_code = "R"}},
        Case{"corvanes://%41%zz@R", true, {.user_name = "A%zz", .registration_code = "R"}},
        // a user name that is not UTF-8, or empty, is left alone; the rest is taken
        Case{"corvanes://%FF@R?MFACode=1", true, {.registration_code = "R", .mfa_code = "1"}},
        Case{"corvanes://@R", true, {.registration_code = "R"}},
        // no host: the registration code is left alone
        Case{"corvanes:REG?MFACode=9", true, {.mfa_code = "9"}}, Case{"corvanes:/REG", true, {}},
        Case{"corvanes://?MFACode=1", true, {.registration_code = "", .mfa_code = "1"}},
        // white space around the text, tabs and line breaks inside it
        Case{"  corvanes://R\t1\n  ", true, {.registration_code = "R1"}},
        // query: form encoding, last pair wins, exact key names, empty values kept
        Case{"corvanes://R?MFACode=1&MFACode=2", true, {.registration_code = "R", .mfa_code = "2"}},
        Case{"corvanes://R?MFACode=a+b%26c", true, {.registration_code = "R", .mfa_code = "a b&c"}},
        Case{"corvanes://R?MFACode=%zz", true, {.registration_code = "R", .mfa_code = "%zz"}},
        Case{"corvanes://R?MFACode=%FF", true, {.registration_code = "R", .mfa_code = "\ufffd"}},
        Case{"corvanes://R?MFACode", true, {.registration_code = "R", .mfa_code = ""}},
        Case{"corvanes://R?mfacode=1&Other=2", true, {.registration_code = "R"}},
        Case{"corvanes://R?&&MFACode=x=y&", true, {.registration_code = "R", .mfa_code = "x=y"}},
        Case{"corvanes://R#MFACode=1", true, {.registration_code = "R"}},
        Case{"corvanes://R?SsoState=s%201&SsoAuthCode=c%2B%2F&AuthProvider=p&AuthFlow=f",
             true,
             {.registration_code = "R",
              .sso_state = "s 1",
              .sso_auth_code = "c+/",
              .auth_provider = "p",
              .auth_flow = "f"}},
        // not launch URIs: nothing stored
        Case{"corvanes://john%40example@REG?MFACode=1", false, {}}, Case{"corvanes://a@b@REG", false, {}},
        Case{"https://alice@REG?MFACode=1", false, {}}, Case{"corvanes", false, {}}, Case{"plainword", false, {}},
        Case{"/tmp/some file", false, {}}, Case{"", false, {}}, Case{"1corvanes://R", false, {}},
        Case{"corvanes://h o", false, {}}, Case{"corvanes://h|x", false, {}},
        Case{"corvanes://u@?MFACode=1", false, {}}, Case{"corvanes://@", false, {}}, Case{"corvanes://:@", false, {}},
        Case{"corvanes://@?MFACode=1", false, {}}, Case{"corvanes://[::1%25lo]", false, {}},
        Case{"corvanes://[1.2.3.4]", false, {}}, Case{"corvanes://:80", false, {}},
        Case{"corvanes://R:99999", false, {}}, Case{"corvanes://R:80a", false, {}},
        Case{"corvanes://[::1", false, {}}));

// User name, registration code and MFA code merge over accepted URIs; the four SSO values are
// those of the URI accepted last, even when it carries none of them.
TEST(LaunchUri, AcceptedUriMergesTheSignInValuesAndReplacesTheSsoSet) {
  const std::string full = "corvanes://alice@OLD?MFACode=1&SsoState=s1&SsoAuthCode=c1&AuthProvider=p1&AuthFlow=f1";
  const struct {
    const char* second;
    Stored expected;
  } rows[] = {
      {"corvanes://NEW?AuthFlow=f",
       {.user_name = "alice", .registration_code = "NEW", .mfa_code = "1", .auth_flow = "f"}},
      {"corvanes://bob@OLD?MFACode=2", {.user_name = "bob", .registration_code = "OLD", .mfa_code = "2"}},
      // what an identity provider's error answer looks like: a state without a code
      {"corvanes://OLD?SsoState=s2&AuthProvider=p2&AuthFlow=f2&error=access_denied",
       {.user_name = "alice",
        .registration_code = "OLD",
        .mfa_code = "1",
        .sso_state = "s2",
        .auth_provider = "p2",
        .auth_flow = "f2"}},
      {"corvanes://OLD?SsoState=s2&SsoAuthCode=&AuthProvider=p2&AuthFlow=f2",
       {.user_name = "alice",
        .registration_code = "OLD",
        .mfa_code = "1",
        .sso_state = "s2",
        .sso_auth_code = "",
        .auth_provider = "p2",
        .auth_flow = "f2"}},
      {"corvanes://OLD?SsoState=s2&SsoAuthCode=c2&AuthProvider=p2&AuthFlow=f2",
       {.user_name = "alice",
        .registration_code = "OLD",
        .mfa_code = "1",
        .sso_state = "s2",
        .sso_auth_code = "c2",
        .auth_provider = "p2",
        .auth_flow = "f2"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.second);
    LaunchValues values;
    ASSERT_TRUE(parse_launch_uri(full, values));
    ASSERT_TRUE(sso_info(values));
    ASSERT_TRUE(parse_launch_uri(row.second, values));
    EXPECT_EQ(stored(values), row.expected);
  }
}

// A rejected URI is no launch: the SSO set of the one accepted before stays.

TEST(LaunchUri, RejectedUriLeavesEveryValueAsItWas) {
  LaunchValues values;
  ASSERT_TRUE(parse_launch_uri("corvanes://alice@OLD?MFACode=1&SsoState=s&AuthFlow=f", values));
  EXPECT_FALSE(parse_launch_uri("corvanes://x%40y@NEW?MFACode=2&SsoState=s2", values));
  EXPECT_FALSE(parse_launch_uri("other://bob@NEW?MFACode=2", values));
  EXPECT_EQ(
      stored(values),
      (Stored{.user_name = "alice", .registration_code = "OLD", .mfa_code = "1", .sso_state = "s", .auth_flow = "f"}));
}

TEST(LaunchUri, OddInputNeitherCrashesNorHangs) {
  LaunchValues values;
  std::string huge = "corvanes://R?MFACode=" + std::string(1 << 20, 'x') + "&" + std::string(1 << 16, '&');
  EXPECT_TRUE(parse_launch_uri(huge, values));
  EXPECT_EQ(values.mfa_code->size(), std::size_t{1} << 20);
  EXPECT_FALSE(parse_launch_uri(std::string("corvanes://R\0x", 14), values));
  EXPECT_FALSE(parse_launch_uri("corvanes://" + std::string(1 << 16, '@'), values));
  for (const char* odd : {"corvanes:", "corvanes://", "corvanes:///", "corvanes://%", "corvanes://R?%",
                          "corvanes://R?=", "corvanes://[]", "corvanes://[%]", "\x01\x02corvanes://R"})
    (void)parse_launch_uri(odd, values);
}

// A launch URI can come from any page or program, and a primary instance reads every one that
// later starts hand over; reading them must not keep anything for the process's life.
TEST(LaunchUri, ReadingASchemeKeepsNothingForTheProcessLife) {
  LaunchValues values;
  for (int i = 0; i < 20; ++i) {
    std::string scheme = "corvanes-test-scheme-" + std::to_string(i);
    std::string upper = scheme;
    for (char& c : upper) c = g_ascii_toupper(c);
    EXPECT_FALSE(parse_launch_uri(upper + "://R?MFACode=1", values));
    EXPECT_FALSE(parse_launch_uri(scheme + ":x", values));
    EXPECT_EQ(g_quark_try_string(scheme.c_str()), 0u) << scheme << " was interned";
    EXPECT_EQ(g_quark_try_string(upper.c_str()), 0u) << upper << " was interned";
  }
  EXPECT_EQ(stored(values), Stored{});
}

struct SsoCase {
  const char* query;
  bool complete;
  // The state of an answer without an authorisation code, when the URI is one.
  std::optional<std::string> state_without_code = std::nullopt;
};

class SsoInfoTable : public ::testing::TestWithParam<SsoCase> {};

TEST_P(SsoInfoTable, CompleteOnlyWithAllFourValuesNonEmptyAndAStateWithoutACodeIsAnAnswerWithoutOne) {
  LaunchValues values;
  ASSERT_TRUE(parse_launch_uri(std::string("corvanes://R?") + GetParam().query, values));
  std::optional<std::string_view> without_code = sso_state_without_code(values);
  EXPECT_EQ(without_code ? std::optional<std::string>(*without_code) : std::nullopt, GetParam().state_without_code);
  auto info = sso_info(values);
  ASSERT_EQ(info.has_value(), GetParam().complete);
  if (info) {
    EXPECT_EQ(info->sso_state, "st\"ate\\");
    EXPECT_EQ(info->sso_auth_code.as_str(), "code");
    EXPECT_EQ(info->auth_provider, "prov");
    EXPECT_EQ(info->auth_flow, "flow");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, SsoInfoTable,
    ::testing::Values(SsoCase{"SsoState=st%22ate%5C&SsoAuthCode=code&AuthProvider=prov&AuthFlow=flow", true},
                      SsoCase{"AuthFlow=flow&AuthProvider=prov&SsoAuthCode=code&SsoState=st%22ate%5C", true},
                      SsoCase{"SsoState=st%22ate%5C&SsoAuthCode=code&AuthProvider=prov&AuthFlow=", false},
                      SsoCase{"SsoState=&SsoAuthCode=code&AuthProvider=prov&AuthFlow=flow", false},
                      SsoCase{"SsoState=st%22ate%5C&SsoAuthCode=code&AuthProvider=prov", false},
                      SsoCase{"SsoState=s&SsoAuthCode=code&AuthProvider=prov&Authflow=flow", false},
                      // An identity provider's error answer: a state, and no code or an empty one.
                      SsoCase{"SsoState=st%22ate&AuthProvider=prov&AuthFlow=flow&error=access_denied", false,
                              "st\"ate"},
                      SsoCase{"SsoState=s&SsoAuthCode=&AuthProvider=prov&AuthFlow=flow", false, "s"},
                      SsoCase{"SsoState=s", false, "s"}, SsoCase{"SsoState=s&SsoAuthCode=c", false},
                      SsoCase{"SsoState=&AuthProvider=prov&AuthFlow=flow", false},
                      SsoCase{"AuthProvider=prov&AuthFlow=flow", false},
                      SsoCase{"SsoState=s&SsoAuthcode=", false, "s"}));

// Only one URI makes an SSO set: halves from two URIs never complete each other, and a
// complete set is not completed again by a later URI's state.
TEST(SsoInfo, NeverCompletedOverTwoUris) {
  LaunchValues values;
  ASSERT_TRUE(parse_launch_uri("corvanes://R?SsoState=s&SsoAuthCode=c", values));
  EXPECT_FALSE(sso_info(values));
  ASSERT_TRUE(parse_launch_uri("corvanes://R?AuthProvider=p&AuthFlow=f", values));
  EXPECT_FALSE(sso_info(values));

  ASSERT_TRUE(parse_launch_uri("corvanes://R?SsoState=s1&SsoAuthCode=c1&AuthProvider=p&AuthFlow=f", values));
  ASSERT_TRUE(sso_info(values));
  ASSERT_TRUE(parse_launch_uri("corvanes://R?SsoState=s2&AuthProvider=p&AuthFlow=f", values));
  EXPECT_FALSE(sso_info(values));
  // The earlier code does not answer the later state: that answer has none.
  EXPECT_EQ(sso_state_without_code(values), "s2");
  // Nor does an earlier state make a later URI without one an answer.
  ASSERT_TRUE(parse_launch_uri("corvanes://R?MFACode=1", values));
  EXPECT_EQ(sso_state_without_code(values), std::nullopt);
}

}  // namespace
}  // namespace corvanes::config
