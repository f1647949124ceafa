// The page-action dispatch and the sign-in actions, from the page's JSON through the real
// envelope reader to the window stand-in.

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/src/actions/action_handler.hpp"
#include "client/src/actions/install_handlers.hpp"
#include "client/src/actions/sign_in_handlers.hpp"
#include "client/tests/support/actions_test_support.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "protocol/rtc_channel_message.hpp"

namespace corvanes::actions {
namespace {

using testing::dispatch;
using ::testing::ElementsAre;
using testing::FakeWindow;
using ::testing::IsEmpty;

std::string request(std::string_view action, nlohmann::json payload) {
  // Version and ActionType differ from the "1.0" and "RESPONSE" that replies carry. Every test
  // that sees a handler act therefore also shows that dispatch goes by Action alone.
  return nlohmann::json{{"Version", "0.9"}, {"Action", action}, {"ActionType", "WHATEVER"}, {"Payload", payload}}
      .dump();
}

class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lines left by an earlier test would break the exact list matches below, so they are thrown
    // away first.
    corvanes::testing::captured_log().take();
    // This runs before each test of the fixture, so the installer has to bear repeated calls
    // within one process.
    install_page_action_handlers();
  }
  std::vector<std::string> log_lines() { return corvanes::testing::captured_log().take_lines(); }

  // GoogleTest builds a new fixture for each test, so the window starts fresh there. Within one
  // test its records pile up, which is why the loops clear calls themselves.
  FakeWindow window_;
};

// A well-formed payload, so that in the name test only the name can be the cause of a missing
// reply. The double braces around SessionProtocol matter: with single ones nlohmann would build an
// array of two strings instead of an object.
const nlohmann::json kAuthContextRequest = {{"AuthContextRequestType", "ReconnectionContext"},
                                            {"AuthContextInputs", {{"SessionProtocol", "KELVOR"}}}};

// Lookup neither folds case nor trims spaces, and an empty name is just another unknown one.
TEST_F(ActionsTest, NamesMatchExactly) {
  for (std::string_view name : {"auth_context", "AUTH_CONTEXT ", " AUTH_CONTEXT", "Auth_Context", ""}) {
    dispatch(request(name, kAuthContextRequest), window_, /*may_lack_handler=*/true);
    EXPECT_THAT(window_.sent, IsEmpty()) << name;
    EXPECT_THAT(log_lines(), ElementsAre("WARN Unknown action type.")) << name;
  }
}

TEST_F(ActionsTest, InstallerRegistersTheBuiltHandlers) {
  for (std::string_view name : {"GET_PLATFORM_DETAILS", "SETTINGS_UPDATE", "STATE_CHANGE", "PUBLISH_LOG",
                                "TRIGGER_LOG_UPLOAD", "LOG_UPLOAD_PUBLISH", "AUTH_CONTEXT",
                                "MIGRATE_REGISTRATION_CODES", "DISPLAY_QUENNOCH_URL", "BROKER_AUTHENTICATION_RESULT"})
    EXPECT_NE(find_action_handler(name), nullptr) << name;
  // SetUp empties the log before it installs, so this demands silence from the registration as
  // well as from the lookups. The unknown-action warning therefore belongs to dispatch, not to
  // find_action_handler.
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(ActionsTest, WrongPayloadIsLoggedAndChangesNothing) {
  // With a launcher present, the empty launcher record at the end means that the handlers held
  // back, not that there was nobody to call.
  window_.attached = true;
  for (std::string_view name : {"SETTINGS_UPDATE", "STATE_CHANGE", "PUBLISH_LOG", "AUTH_CONTEXT",
                                "DISPLAY_QUENNOCH_URL", "BROKER_AUTHENTICATION_RESULT"}) {
    // What the payload read as, its length as JSON ("just text" in quotes) and the action; not
    // the text itself.
    dispatch(request(name, "just text"), window_);
    EXPECT_THAT(log_lines(), ElementsAre("WARN Unknown payload = Str of 11 bytes for " + std::string(name))) << name;
  }
  // A log line where a settings record was expected: its record's name, not its members.
  dispatch(request("SETTINGS_UPDATE", {{"Message", "m"}, {"LogLevel", "info"}}), window_);
  // The 33 bytes are the compact JSON of both members: 13 for "Message":"m", 17 for
  // "LogLevel":"info", one comma and two braces make 33.
  EXPECT_THAT(log_lines(), ElementsAre("WARN Unknown payload = LogMessagePayload of 33 bytes for SETTINGS_UPDATE"));
  // Nothing is cleared along the way, so these last checks cover all seven dispatches.
  EXPECT_THAT(window_.sent, IsEmpty());
  EXPECT_THAT(window_.calls, IsEmpty());
  EXPECT_THAT(window_.launcher_.calls, IsEmpty());
}

// A request that comes before any credentials were captured is still answered, with two empty
// strings.
TEST_F(ActionsTest, AuthContextAnswersTheCapturedCredentials) {
  dispatch(request("AUTH_CONTEXT", kAuthContextRequest), window_);
  window_.user_name = "ann";
  // The value holds one backslash, which JSON must escape, and a single quote, which it must not.
  // The raw string below shows both as they go to the page.
  window_.password = "p'a\\ss";
  dispatch(request("AUTH_CONTEXT", kAuthContextRequest), window_);
  EXPECT_THAT(
      window_.sent,
      ElementsAre(
          R"({"Version":"1.0","Action":"AUTH_CONTEXT","ActionType":"RESPONSE","Payload":{"UserName":"","Password":""}})",
          R"({"Version":"1.0","Action":"AUTH_CONTEXT","ActionType":"RESPONSE","Payload":{"UserName":"ann","Password":"p'a\\ss"}})"));
  // The password never reaches the log.
  for (const std::string& line : corvanes::testing::captured_log().everything())
    EXPECT_EQ(line.find("p'a"), std::string::npos) << line;
}

TEST_F(ActionsTest, SettingsUpdate) {
  struct Row {
    nlohmann::json settings;
    std::vector<std::string> calls;
  };
  // The first row makes no window call, as the metric endpoint only goes to the settings. In the
  // last row the endpoint is applied before the code, although the code stands first in the
  // payload, so the order of steps is the handler's own.
  const Row rows[] = {
      {{{"MetricEndpoint", "https://metrics.example.test"}}, {}},
      {{{"WebClientEndpoint", "https://eu.example.test/"}}, {"regionalized https://eu.example.test/"}},
      {{{"RegistrationCode", "WSpdx+ABC"}}, {"stop_wait", "show_for_code WSpdx+ABC false"}},
      {{{"RegistrationCode", "C"}, {"WebClientEndpoint", "https://w.example.test/"}},
       {"regionalized https://w.example.test/", "stop_wait", "show_for_code C false"}},
  };
  for (const Row& row : rows) {
    window_.calls.clear();
    dispatch(request("SETTINGS_UPDATE", {{"UserSettings", row.settings}}), window_);
    EXPECT_EQ(window_.calls, row.calls) << row.settings.dump();
    EXPECT_THAT(window_.sent, IsEmpty());
  }
  // The endpoints went to the registration details.
  glib::Ref<GSettings> settings = glib::open_settings("com.ostrel.corvanesclient.registrationdetails");
  // Only the first row names this endpoint, so the check also shows that the three later updates
  // left it alone. The returned string is owned by the caller, and Unique frees it.
  glib::Unique<gchar> metric(g_settings_get_string(settings.get(), "metric-endpoint"));
  EXPECT_STREQ(metric.get(), "https://metrics.example.test");
}

// Without v2 the key is left out altogether, which the handler must read as false; see the first
// monitor row below.
nlohmann::json redirect(std::string_view url, std::string_view fallback, std::optional<bool> v2 = std::nullopt) {
  nlohmann::json config = {{"AuthRedirectUrl", url}, {"FailedRedirectFallbackUrl", fallback}};
  if (v2) config["UseBrokerProtocolV2"] = *v2;
  return config;
}

TEST_F(ActionsTest, StateChange) {
  const std::string fb = "https://web.example.test/fallback/";
  struct Row {
    std::string state;
    nlohmann::json config;
    bool open_fails;
    std::vector<std::string> calls;
    std::vector<std::string> warnings;
  };
  // Also serves as the wrong kind of config for a redirect state, which must then do nothing
  // beyond the usual log line.
  const nlohmann::json branding = {{"CustomerBranding", {{"ForgotPasswordLink", "https://forgot.example.test"}}}};
  // The state parameter is split out first and decoded afterwards: a%20b+c%26d becomes "a b c&d",
  // the %26 not ending the value. With state=abc&state=xyz the last one wins, and an empty state=
  // counts as present, while stat and xstate do not match. The error page name is appended to the
  // fallback as it stands, so a fallback ending in /f gives /fAuthPortalUnknownError.
  const Row rows[] = {
      {"CUSTOMIZATION", branding, false, {"forgot https://forgot.example.test"}, {}},
      {"CUSTOMIZATION", redirect("https://idp.example.test/?state=s", fb), false, {}, {}},
      {"customization", branding, false, {}, {}},
      {"SOMETHING_ELSE", redirect("https://idp.example.test/?state=s", fb), false, {}, {}},
      {"QUEN_NOCH_REDIRECTION_START", redirect("https://x.example.test/", fb), false, {"monitor " + fb + " false"}, {}},
      {"QUEN_NOCH_REDIRECTION_START",
       redirect("https://x.example.test/", fb, true),
       false,
       {"monitor " + fb + " true"},
       {}},
      {"QUEN_NOCH_REDIRECTION_START", branding, false, {}, {}},
      {"SAML_QVM_REDIRECTION_START",
       redirect("https://idp.example.test/sso?state=abc&state=xyz", fb),
       false,
       {"open https://idp.example.test/sso?state=abc&state=xyz " + fb, "wait [xyz] " + fb},
       {}},
      {"UZT_QVM_REDIRECTION_START",
       redirect("https://idp.example.test/sso?a=1&state=a%20b+c%26d&z", fb),
       false,
       {"open https://idp.example.test/sso?a=1&state=a%20b+c%26d&z " + fb, "wait [a b c&d] " + fb},
       {}},
      {"SAML_QVM_REDIRECTION_START",
       redirect("https://idp.example.test/sso?state=", fb),
       false,
       {"open https://idp.example.test/sso?state= " + fb, "wait [] " + fb},
       {}},
      // A failed opening shows the error page (the window's part) and starts no wait.
      {"SAML_QVM_REDIRECTION_START",
       redirect("https://idp.example.test/?state=s", fb),
       true,
       {"open https://idp.example.test/?state=s " + fb},
       {}},
      {"SAML_QVM_REDIRECTION_START",
       redirect("https://idp.example.test/?stat=s&xstate=1", fb),
       false,
       {"error page " + fb + "AuthPortalUnknownError"},
       {"WARN IdP URL received from Web Client did not contain state parameter!"}},
      {"UZT_QVM_REDIRECTION_START",
       redirect("https://idp.example.test/", "https://web.example.test/f"),
       false,
       {"error page https://web.example.test/fAuthPortalUnknownError"},
       {"WARN UZT URL received from Web Client did not contain state parameter!"}},
      {"SAML_QVM_REDIRECTION_START",
       redirect("not a url?state=s", fb),
       false,
       {},
       {"WARN IdP URL received from Web Client could not be parsed: URI is not absolute, and no base URI was "
        "provided"}},
      {"UZT_QVM_REDIRECTION_START",
       redirect("", fb),
       false,
       {},
       {"WARN UZT URL received from Web Client could not be parsed: URI is not absolute, and no base URI was "
        "provided"}},
  };
  for (const Row& row : rows) {
    window_.calls.clear();
    window_.open_fails = row.open_fails;
    dispatch(request("STATE_CHANGE", {{"State", row.state}, {"StateConfig", row.config}}), window_);
    EXPECT_EQ(window_.calls, row.calls) << row.state << " " << row.config.dump();
    // The state is logged as received and before it is acted on, even when it is unknown. The rows
    // therefore list only the warnings that follow.
    std::vector<std::string> expected_log = {"INFO State changed to " + row.state};
    expected_log.insert(expected_log.end(), row.warnings.begin(), row.warnings.end());
    EXPECT_EQ(log_lines(), expected_log) << row.state << " " << row.config.dump();
  }
  EXPECT_THAT(window_.sent, IsEmpty());
}

TEST(FormUrlencoded, Decoding) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(parse_form_urlencoded(""), Map{});
  // Traced by pair: the later a=2 replaces a=1, the gap between the two ampersands gives no entry,
  // and b without an equals sign gets an empty value. %41 and %4a decode to A and J, whereas %zz
  // and the cut-off %4 stay as they are. A plus becomes a space in names too.
  EXPECT_EQ(parse_form_urlencoded("a=1&a=2&&b&c=%41%4a%zz%4&d+e=f+g"),
            (Map{{"a", "2"}, {"b", ""}, {"c", "AJ%zz%4"}, {"d e", "f g"}}));
  // An empty name is kept as a key, and only the first equals sign divides, so the value of y is
  // "a=b".
  EXPECT_EQ(parse_form_urlencoded("=x&y=a=b"), (Map{{"", "x"}, {"y", "a=b"}}));
}

TEST_F(ActionsTest, LauncherHandOffs) {
  const auto display = request("DISPLAY_QUENNOCH_URL", {{"URL", "https://signin.example.test/x"}});
  const auto success = request("BROKER_AUTHENTICATION_RESULT", {{"IsAuthenticated", true}});
  const auto failure = request("BROKER_AUTHENTICATION_RESULT", {{"IsAuthenticated", false}});

  // Without a launcher: nothing at all, not even a log line.
  for (const auto& text : {display, success, failure}) dispatch(text, window_);
  EXPECT_THAT(log_lines(), IsEmpty());
  EXPECT_THAT(window_.launcher_.calls, IsEmpty());

  window_.attached = true;
  for (const auto& text : {display, success, failure}) dispatch(text, window_);
  // Three messages give four calls: the display request first hands over the web client's address,
  // which is not in its payload, and then the URL that is.
  EXPECT_THAT(window_.launcher_.calls, ElementsAre("web_client_url https://web.example.test/page",
                                                   "authentication_uri https://signin.example.test/x",
                                                   "authentication_result true", "authentication_result false"));
  EXPECT_THAT(log_lines(), IsEmpty());

  // A failed send ends in a warning; the page gets no reply about it.
  window_.launcher_.send_error = "Broken pipe";
  dispatch(success, window_);
  EXPECT_THAT(log_lines(), ElementsAre("WARN Could not send Authentication Status: Broken pipe"));
  EXPECT_THAT(window_.sent, IsEmpty());
  EXPECT_THAT(window_.calls, IsEmpty());
}

}  // namespace
}  // namespace corvanes::actions
