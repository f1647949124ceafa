// The window's rules that need no display: the service addresses and the navigation allow-list,
// registration codes and entries, the outbound call text and the auto-complete script (both run
// in a JavaScript context), the window's size on small screens, and the page-action lookup.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <random>
#include <string>
#include <vector>

#include "client/src/actions/action_handler.hpp"
#include "client/src/actions/page_actions.hpp"
#include "client/src/window/client_certificate_servers.hpp"
#include "client/src/window/desktop_browser.hpp"
#include "client/src/window/mirel_window_bridge.hpp"
#include "client/src/window/mirel_window_page_flow.hpp"
#include "client/src/window/mirel_window_script_texts.hpp"
#include "client/src/window/service_addresses.hpp"
#include "client/src/window/window_fit.hpp"
#include "client/tests/support/app_test_support.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::window {
namespace {

using ::testing::ElementsAre;

// --- service addresses and navigation --------------------------------------------------------------

TEST(ServiceAddressesTest, StagesAndAllowListComeFromOneDomain) {
  ServiceAddresses addresses{"corvanes.example"};
  EXPECT_EQ(addresses.stage_address(config::WebClientStage::Prod), "https://prod.client.corvanes.example/");
  EXPECT_EQ(addresses.stage_address(config::WebClientStage::Dev), "https://dev.client.corvanes.example:8001/");
  EXPECT_EQ(addresses.stage_address(config::WebClientStage::Osu), "https://osu.client-gov.corvanes.example/");
  EXPECT_EQ(addresses.sign_in_style_sheet(), "https://static.corvanes.example/quennoch/theme.css");

  // Every stage address, under any domain, is a host the web view may show.
  for (const char* domain : {"corvanes.example", "other-service.test"}) {
    ServiceAddresses other{domain};
    NavigationAllowList allow(domain);
    ASSERT_EQ(allow.patterns().size(), 9u);
    for (int stage = 0; stage <= 5; ++stage) {
      glib::Unique<GUri> uri(g_uri_parse(other.stage_address(static_cast<config::WebClientStage>(stage)).c_str(),
                                         G_URI_FLAGS_NONE, nullptr));
      ASSERT_TRUE(uri);
      EXPECT_TRUE(allow.allows(g_uri_get_host(uri.get()))) << domain << " stage " << stage;
    }
  }
  EXPECT_EQ(NavigationAllowList("corvanes.example").patterns().front(), R"(.*\.client\.corvanes\.example$)");
}

TEST(ServiceAddressesTest, AllowListNeedsALabelBeforeADomainAndNothingAfterIt) {
  NavigationAllowList allow("corvanes.example");
  struct Case {
    const char* host;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{
           {"prod.client.corvanes.example", true},
           {"a.b.quennoch.corvanes.example", true},
           {"EU-WEST-1.CLIENT.CORVANES.EXAMPLE", true},
           {"x.support.corvanes.example", true},
           {"client.corvanes.example", false},
           {"corvanes.example", false},
           {"www.corvanes.example", false},
           {"prod.client.corvanes.example.outside.test", false},
           {"prod.client.corvanes.example.", false},
           {"prodxclient.corvanes.example", false},
           {"prod.clientxcorvanes.example", false},
           {"", false},
       })
    EXPECT_EQ(allow.allows(c.host), c.allowed) << c.host;
}

// Hosts are bytes: only ASCII letters match either case, a NUL byte does not end the host, and a
// label that is not UTF-8 is a label like any other.
TEST(ServiceAddressesTest, AllowListComparesTheWholeHostByteByByte) {
  NavigationAllowList allow("corvanes.example");
  using namespace std::string_view_literals;
  struct Case {
    std::string_view host;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{
           {"a.auth.corvanes.example\0.outside.test"sv, false},
           {"a.auth.corvanes.example\0"sv, false},
           {"a\0.auth.corvanes.example"sv, true},
           {"a.client.corvane\u017f.example"sv, false},  // long s, which folds to "s"
           {"a.\u017ftatic.corvanes.example"sv, false},
           {"a.Account.CORVANES.example"sv, true},
           {"\xff.account.corvanes.example"sv, true},
           {"\xff.account.corvanes.exampl\xff"sv, false},
       })
    EXPECT_EQ(allow.allows(c.host), c.allowed) << ::testing::PrintToString(std::string(c.host));
}

// --- links handed to the desktop ----------------------------------------------------------------

// The record of the servers that asked for a client certificate is the process's: each case
// uses hosts of its own.
TEST(ClientCertificateServersTest, AnHttpsAddressOfANotedHostAndPortIsKnown) {
  note_client_certificate_server("Card.Example", 8443);
  note_client_certificate_server("card443.example", 443);
  note_client_certificate_server("[::1]", 9443);
  note_client_certificate_server("", 8443);
  note_client_certificate_server("port0.example", 0);
  struct Row {
    const char* address;
    bool known;
  };
  const Row rows[] = {
      {"https://card.example:8443/", true},
      {"https://CARD.EXAMPLE:8443/sign-in?registrationCode=A1", true},
      {"HTTPS://card.example:8443/", true},
      {"https://card.example:8444/", false},
      {"https://card.example/", false},
      {"https://card.example.other:8443/", false},
      {"http://card.example:8443/", false},
      {"https://card443.example/", true},
      {"https://card443.example:443/", true},
      {"https://[::1]:9443/", true},
      {"https://[::1]:9444/", false},
      {"https://:8443/", false},
      {"https://port0.example/", false},
      {"card.example:8443", false},
      {"not an address", false},
      {"", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(client_certificate_server_host(row.address).has_value(), row.known) << row.address;
}

TEST(ClientCertificateServersTest, TheRecordKeepsTheLast1024Servers) {
  auto address = [](int n) { return fmt::format("https://bound{}.example:7000/", n); };
  auto note = [](int n) { note_client_certificate_server(fmt::format("bound{}.example", n), 7000); };
  // 1,024 servers: the first is still known.
  for (int n = 0; n < 1024; ++n) note(n);
  EXPECT_TRUE(client_certificate_server_host(address(0)).has_value());
  // The first noted again is the newest: the next server takes the second's place.
  note(0);
  note(1024);
  EXPECT_TRUE(client_certificate_server_host(address(0)).has_value());
  EXPECT_FALSE(client_certificate_server_host(address(1)).has_value());
  EXPECT_TRUE(client_certificate_server_host(address(2)).has_value());
  EXPECT_TRUE(client_certificate_server_host(address(1024)).has_value());
}

TEST(DesktopLinkTest, WebAndPlainMailAddressesGoToTheDesktopAndNothingElse) {
  constexpr const char* kScheme = "Only http, https and mailto addresses are handed to the desktop, not '{}'";
  constexpr const char* kMailFields =
      "Only the to, cc, bcc, subject and body fields of mail links are handed to the desktop";
  constexpr const char* kMailParts = "Mail links with a host or a fragment are not handed to the desktop";
  struct Case {
    const char* address;
    std::string refusal;  // empty: handed over
  };
  for (const Case& c : std::vector<Case>{
           // Web addresses, as before: http or https with a host.
           {"https://www.outside.test/doc?x=1&y=%27", ""},
           {"http://www.outside.test/", ""},
           {"HTTPS://WWW.OUTSIDE.TEST/", ""},
           {"https://", fmt::format(kScheme, "https")},
           {"http:///no-host", fmt::format(kScheme, "http")},
           // Mail addresses with the usual fields, in any case, or none at all.
           {"mailto:someone@outside.test", ""},
           {"MAILTO:someone@outside.test", ""},
           {"mailto:someone@outside.test?subject=Hello%20there&body=Line%0D%0Aline", ""},
           {"mailto:?to=someone@outside.test&CC=a@outside.test&Bcc=b@outside.test", ""},
           {"mailto:someone@outside.test?subject=a;b", ""},
           {"mailto:", ""},
           // Fields a mail program may read as files to attach, or headers of its own.
           {"mailto:someone@outside.test?attach=/etc/passwd", kMailFields},
           {"mailto:someone@outside.test?subject=Hi&Attachment=~/.ssh/id_rsa", kMailFields},
           {"mailto:someone@outside.test?%61ttach=/etc/passwd", kMailFields},
           {"mailto:someone@outside.test?subject=Hi;attach=/etc/passwd", kMailFields},
           {"mailto:someone@outside.test?subject=x%26attach%3D/etc/passwd", ""},  // one subject text
           {"mailto:someone@outside.test?x-mailer=1", kMailFields},
           {"mailto:someone@outside.test?%00=1", kMailFields},
           {"mailto://outside.test/someone", kMailParts},
           {"mailto:someone@outside.test#?attach=/etc/passwd", kMailParts},
           {"mailto:some%zzone@outside.test", "Unreadable mail link"},
           // Every other scheme.
           {"javascript:alert(1)", fmt::format(kScheme, "javascript")},
           {"file:///etc/passwd", fmt::format(kScheme, "file")},
           {"data:text/html,<b>x</b>", fmt::format(kScheme, "data")},
           {"ftp://files.outside.test/setup.bin", fmt::format(kScheme, "ftp")},
           {"mailtox:someone@outside.test", fmt::format(kScheme, "mailtox")},
           {"corvanes://bob@REG", fmt::format(kScheme, "corvanes")},
           {"someone@outside.test", fmt::format(kScheme, "(none)")},
           {"", fmt::format(kScheme, "(none)")},
       }) {
    Result<void> checked = check_desktop_link(c.address);
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.refusal) << c.address;
  }
  // Sign-in addresses stay web addresses only.
  EXPECT_TRUE(is_web_address("https://idp.outside.test/authorize"));
  EXPECT_FALSE(is_web_address("mailto:someone@outside.test"));
}

// --- registration ------------------------------------------------------------------------------------

TEST(RegistrationRulesTest, RegionKeys) {
  EXPECT_EQ(region_key_of("cvosu+ABC"), "cvosu");
  EXPECT_EQ(region_key_of("+ABC"), "");
  EXPECT_EQ(region_key_of("a+b+c"), "a");
  EXPECT_EQ(region_key_of("ABCDEFGHIJKL"), std::nullopt);

  for (const char* key : {"apa", "xDcAx", "LCK", "eulck1", "zzapazz"}) EXPECT_TRUE(is_unsupported_region(key)) << key;
  for (const char* key : {"", "cvosu", "ap", "dc-a", "lc k"}) EXPECT_FALSE(is_unsupported_region(key)) << key;

  EXPECT_EQ(stage_of_region_key("cvpdt"), config::WebClientStage::Pdt);
  EXPECT_EQ(stage_of_region_key("FRpdt"), config::WebClientStage::Pdt);
  EXPECT_EQ(stage_of_region_key("cvosu"), config::WebClientStage::Osu);
  EXPECT_EQ(stage_of_region_key("FRosu"), config::WebClientStage::Osu);
  for (const char* key : {"CVOSU", "cvosu1", "frosu", "cvpd"}) EXPECT_EQ(stage_of_region_key(key), std::nullopt) << key;

  // A valid code goes in unchanged; any other is one escaped query value that adds no parameter.
  EXPECT_EQ(build_registration_url("https://a.client.corvanes.example/", "cvosu+ABCD1234"),
            "https://a.client.corvanes.example/?registrationCode=cvosu+ABCD1234");
  EXPECT_EQ(build_registration_url("https://a.client.corvanes.example/", "X+Y&z"),
            "https://a.client.corvanes.example/?registrationCode=X+Y%26z");
  EXPECT_EQ(build_registration_url("https://a.client.corvanes.example/", "REG&x=1#f"),
            "https://a.client.corvanes.example/?registrationCode=REG%26x%3D1%23f");
  EXPECT_EQ(build_registration_url("https://a.client.corvanes.example/", "R%41 [::1]/\xC3\xA9"),
            "https://a.client.corvanes.example/?registrationCode=R%2541%20%5B%3A%3A1%5D%2F%C3%A9");
}

TEST(RegistrationRulesTest, StoredEntriesWorthKeeping) {
  struct Case {
    const char* code;
    std::string description;
    const char* region;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{
           {"ABCDEF+12345", std::string(20, 'd'), "abcdefg", true},
           {"ABCDEFGHIJKLMN", "", "ABCDE", true},
           {"ABCDEFGHIJK", "", "abcde", false},      // 11 bytes
           {"ABCDEFGHIJKLMNO", "", "abcde", false},  // 15 bytes
           {"ABCDEF-123456", "", "abcde", false},    // a dash
           {"ABCDEF123456", std::string(21, 'd'), "abcde", false},
           {"ABCDEF123456", "", "abcd", false},
           {"ABCDEF123456", "", "abcdefgh", false},
           {"ABCDEF123456", "", "abcd1", false},
           {"ABCDEF12345\xc3\xa9", "", "abcde", false},  // a non-ASCII letter
       })
    EXPECT_EQ(is_valid_registration_entry(c.code, c.description, c.region), c.valid) << c.code << " " << c.region;
}

// --- scripts, run in a JavaScript context --------------------------------------------------------

// The binary's one JavaScript context, kept for the life of the process as a web view's process
// keeps its own: releasing a JavaScript virtual machine runs code inside JavaScriptCore that the
// undefined-behaviour sanitizer cannot check (its types are hidden in that library).
JSCContext* js_context() {
  static JSCContext* const context = jsc_context_new();
  return context;
}

// Evaluates `script` in `context`; fails the test on an exception.
glib::Ref<JSCValue> evaluate(JSCContext* context, std::string_view script) {
  auto value = glib::adopt_ref(jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size())));
  if (JSCException* exception = jsc_context_get_exception(context)) {
    ADD_FAILURE() << jsc_exception_get_message(exception);
    jsc_context_clear_exception(context);
  }
  return value;
}

std::string text_of(JSCValue* value) {
  glib::Unique<gchar> text(jsc_value_to_string(value));
  return text ? text.get() : "(null)";
}

TEST(OutboundCallTest, ThePageReceivesExactlyTheJsonText) {
  JSCContext* context = js_context();
  evaluate(context, "var window = { BrowserMirelCall: { onMessage: function (t) { window.got = t; } } };");
  std::vector<std::string> texts = {
      "",
      R"({"A":"it's"})",
      R"({"A":"C:\\dir\\"})",
      R"(\')",
      R"(\\\'')",
      R"(');window.pwned=1;(')",
      "\u2028\u2029 \xe6\x97\xa5",
      // Line ends, which a string literal may not hold as they are.
      "line\nfeed",
      "carriage\rreturn",
      "\r\n",
      "\\\n",
      "'\n');window.pwned=1;('",
  };
  std::mt19937 random(7);
  constexpr std::string_view kAlphabet = "ab'\\\"{}:, \x7f\t";
  for (int i = 0; i < 200; ++i) {
    std::string text;
    for (int n = 0; n < 24; ++n) text.push_back(kAlphabet[random() % kAlphabet.size()]);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    SecretText script = outbound_call_text(text);
    ASSERT_TRUE(script.as_str().starts_with("window.BrowserMirelCall.onMessage('")) << script.as_str();
    ASSERT_TRUE(script.as_str().ends_with("');")) << script.as_str();
    evaluate(context, script.as_str());
    auto got = evaluate(context, "window.got");
    EXPECT_EQ(text_of(got.get()), text);
  }
  EXPECT_TRUE(jsc_value_is_undefined(evaluate(context, "window.pwned").get()));
  EXPECT_EQ(outbound_call_text(R"(a'b\c)").as_str(), R"(window.BrowserMirelCall.onMessage('a\'b\\c');)");
}

// The code points of a UTF-8 text, comma-separated, as the JavaScript context lists a string's.
std::string code_points(std::string_view text) {
  std::string out;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    if (!out.empty()) out.push_back(',');
    out += std::to_string(*p ? g_utf8_get_char(p) : 0);
  }
  return out;
}

TEST(JsStringLiteralTest, WritesTheJsonStringFormWhichReadsBackAsTheSameString) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    std::string_view literal;
  } cases[] = {
      {""sv, R"("")"sv},
      {"plain text"sv, R"("plain text")"sv},
      {"\""sv, R"("\"")"sv},
      {"\\"sv, R"("\\")"sv},
      {"'/"sv, R"("'/")"sv},
      {"</script>"sv, R"("</script>")"sv},
      // The controls with a short JSON escape, and those on either side of them.
      {"\x07\b\t\n\x0b\f\r\x0e"sv, R"("\u0007\b\t\n\u000b\f\r\u000e")"sv},
      {"\0"sv, R"("\u0000")"sv},
      {"\x01"sv, R"("\u0001")"sv},
      {"\x1f"sv, R"("\u001f")"sv},
      {" ~"sv, R"(" ~")"sv},
      // DEL and everything past ASCII are copied as they are.
      {"\x7f"sv, "\"\x7f\""sv},
      {"a\x7fz\bc\fd"sv, "\"a\x7fz\\bc\\fd\""sv},
      {"\xc3\xa9\xe2\x80\xa8\xe2\x80\xa9"sv, "\"\xc3\xa9\xe2\x80\xa8\xe2\x80\xa9\""sv},
  };
  JSCContext* context = js_context();
  for (const auto& c : cases) {
    SecretText out("x = ");
    append_js_string_literal(out, c.text);
    EXPECT_EQ(out.as_str(), "x = " + std::string(c.literal)) << code_points(c.text);
    // The context reads the literal back as the same string, code point for code point.
    out.append(";");
    evaluate(context, out.as_str());
    EXPECT_EQ(text_of(evaluate(context, "Array.from(x, function (c) { return c.codePointAt(0); }).join()").get()),
              code_points(c.text));
  }

  // A secret with each of them fills its field with exactly that text.
  const std::string secret = "\b\f\x7f\"\\";
  std::vector<AutoCompleteField> fields;
  fields.emplace_back("qnoc_password", SecretText(secret));
  SecretText script = auto_complete_script(fields);
  EXPECT_EQ(script.as_str().substr(0, script.as_str().find('\n')),
            "const auto_complete_fields = [[\"qnoc_password\", \"\\b\\f\x7f\\\"\\\\\"]];");
  evaluate(context, R"(
    var timers = [];
    var setInterval = function (f) { timers.push(f); return timers.length; };
    var clearInterval = function (id) { timers[id - 1] = null; };
    var elements = {qnoc_password: {value: ''}};
    var document = { getElementById: function (id) { return elements[id] || null; } };)");
  // Each script declares its constants, so this one runs in a scope of its own.
  evaluate(context, "(function () {\n" + std::string(script.as_str()) + "})(); timers[0]();");
  EXPECT_EQ(text_of(evaluate(context, "elements.qnoc_password.value").get()), secret);
}

TEST(AutoCompleteScriptTest, DeclaresThePairsAsWrittenAndFillsOnceAllFieldsExist) {
  std::vector<AutoCompleteField> fields;
  fields.emplace_back("qnoc_username", SecretText("al\"ice\\ \n'"));
  fields.emplace_back("qnoc_mfa", SecretText("123456"));
  SecretText script = auto_complete_script(fields);
  std::string_view text = script.as_str();
  EXPECT_EQ(text.substr(0, text.find('\n')),
            R"(const auto_complete_fields = [["qnoc_username", "al\"ice\\ \n'"], ["qnoc_mfa", "123456"]];)");

  // Run against a document whose fields appear one after the other.
  JSCContext* context = js_context();
  evaluate(context, R"(
    var timers = [];
    var setInterval = function (f) { timers.push(f); return timers.length; };
    var clearInterval = function (id) { timers[id - 1] = null; };
    var elements = {};
    var document = { getElementById: function (id) { return elements[id] || null; } };
    var tick = function () { if (timers[0]) timers[0](); };)");
  evaluate(context, text);
  evaluate(context, "elements.qnoc_username = {value: ''}; tick();");
  EXPECT_EQ(text_of(evaluate(context, "elements.qnoc_username.value").get()), "al\"ice\\ \n'");
  EXPECT_FALSE(jsc_value_to_boolean(evaluate(context, "timers[0] === null").get()));
  evaluate(context, "elements.qnoc_mfa = {value: ''}; tick();");
  EXPECT_EQ(text_of(evaluate(context, "elements.qnoc_mfa.value").get()), "123456");
  EXPECT_TRUE(jsc_value_to_boolean(evaluate(context, "timers[0] === null").get()));
}

TEST(AutoLoginProbeScriptTest, ChecksOnceForTheLoginButtonTenSecondsLater) {
  JSCContext* context = js_context();
  evaluate(context, R"(
    var probe = {delay: 0, interval: 0, ticks: [], posted: [], button: null};
    var setTimeout = function (f, ms) { probe.delay = ms; probe.start = f; };
    var setInterval = function (f, ms) { probe.interval = ms; probe.ticks.push(f); return probe.ticks.length; };
    var clearInterval = function (id) { probe.ticks[id - 1] = null; };
    var document = { getElementById: function (id) { return id === "login-button" ? probe.button : null; } };
    var window = { webkit: { messageHandlers: { MirelSelfCall: { postMessage: function (t) { probe.posted.push(t); } } } } };)");
  for (bool present : {false, true}) {
    evaluate(context, fmt::format("probe.ticks = []; probe.posted = []; probe.button = {};", present ? "{}" : "null"));
    evaluate(context, auto_login_probe_script());
    EXPECT_EQ(text_of(evaluate(context, "probe.delay").get()), "10000");
    evaluate(context, "probe.start();");
    EXPECT_EQ(text_of(evaluate(context, "probe.interval").get()), "50");
    evaluate(context, "probe.ticks[0]();");
    EXPECT_EQ(text_of(evaluate(context, "probe.posted.join(',')").get()),
              present ? "LOGIN_BUTTON_PRESENT_FOR_URI" : "");
    // The timer is cleared after its first tick either way.
    EXPECT_TRUE(jsc_value_to_boolean(evaluate(context, "probe.ticks[0] === null").get()));
  }
}

// --- page-action lookup ------------------------------------------------------------------------------

class NamedHandler final : public actions::ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage&, actions::PageWindow&) override {}
};

// --- the window's size on small screens ---------------------------------------------------------------

TEST(FittedContentSizeTest, TheWantedSizeWhereTheWholeWindowFitsElseWhatTheWorkAreaLeaves) {
  // A decoration of 10 x 56: borders of 5 around the content, a header bar of 46 above it.
  const ContentSize wanted{1024, 768};
  const struct {
    GdkRectangle work_area;
    ContentSize fitted;
  } rows[] = {
      {{0, 0, 1920, 1080}, {1024, 768}},
      {{0, 0, 1034, 824}, {1024, 768}},    // exactly the whole window
      {{0, 0, 1033, 823}, {1023, 767}},    // one pixel short each way
      {{0, 0, 1366, 768}, {1024, 712}},    // a laptop: only the height is short
      {{0, 0, 1366, 824}, {1024, 768}},    //
      {{1920, 40, 800, 560}, {790, 504}},  // where the work area lies does not matter
      {{0, 0, 800, 600}, {790, 544}},
      {{0, 0, 11, 57}, {1, 1}},
      {{0, 0, 10, 56}, {1, 1}},  // nothing left: never less than 1
      {{0, 0, 0, 0}, {1, 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.work_area.width << "x" << row.work_area.height);
    const ContentSize fitted = fitted_content_size(wanted, row.work_area, 10, 56);
    EXPECT_EQ(fitted.width, row.fitted.width);
    EXPECT_EQ(fitted.height, row.fitted.height);
  }
}

TEST(ActionLookupTest, OnlyTheFifteenNamesAreKnownAndOnlyInstalledHandlersAreFound) {
  auto& log = corvanes::testing::captured_log();
  log.take();
  for (std::string_view name : actions::kActionNames) {
    EXPECT_TRUE(actions::is_action_name(name));
    EXPECT_EQ(actions::find_action_handler(name), nullptr) << name;
  }
  EXPECT_THAT(log.take_lines(), ::testing::IsEmpty());

  for (const char* name : {"get_platform_details", "STREAM ", "", "STREAMS", "PUBLISH_METRIC"}) {
    EXPECT_FALSE(actions::is_action_name(name));
    EXPECT_EQ(actions::find_action_handler(name), nullptr);
    EXPECT_THAT(log.take_lines(), ElementsAre("WARN Unknown action type.")) << name;
  }

  int made = 0;
  auto previous = actions::set_action_handler_factory("STREAM", [&made] {
    ++made;
    return std::make_unique<NamedHandler>();
  });
  EXPECT_FALSE(previous);
  EXPECT_NE(actions::find_action_handler("STREAM"), nullptr);
  EXPECT_NE(actions::find_action_handler("STREAM"), nullptr);
  EXPECT_EQ(made, 2);  // one handler per lookup
  EXPECT_EQ(actions::find_action_handler("STREAM_CONTEXT"), nullptr);
  actions::set_action_handler_factory("STREAM", nullptr);
  EXPECT_EQ(actions::find_action_handler("STREAM"), nullptr);
}

TEST(ActionLookupDeathTest, InstallingAHandlerForAnotherNameIsAProgrammingError) {
  EXPECT_DEATH(actions::set_action_handler_factory("NOT_AN_ACTION", [] { return std::make_unique<NamedHandler>(); }),
               "No page action is named NOT_AN_ACTION");
}

}  // namespace
}  // namespace corvanes::window
