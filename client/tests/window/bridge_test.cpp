// Both directions of the page bridge through the real web view: page requests dispatched to a
// handler and its reply arriving in the page, the messages that find no handler, the pages
// that may not use the bridge, the command texts of the client's own pages and scripts, and the
// launcher's blob.

#include <nlohmann/json.hpp>

#include "client/src/actions/action_handler.hpp"
#include "client/src/actions/page_actions.hpp"
#include "client/src/logging/logger.hpp"
#include "client/src/window/mirel_window_bridge.hpp"
#include "client/tests/support/window_test_support.hpp"
#include "protocol/rtc_channel_message.hpp"
#include "tests/support/text_lines.hpp"

namespace corvanes::window::testing {
namespace {
namespace bridge_test {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kProdAddress = "https://prod.client.corvanes.example/";
constexpr const char* kSignInHost = "eu-west-1.quennoch.corvanes.example";

// What the test handler saw, and how it answers: an ActionFailure whose message is the
// request's text payload, so that whatever the page sent comes back inside the reply.
struct Handled {
  std::vector<std::string> actions;
};
Handled& handled() {
  static Handled h;
  return h;
}

protocol::RTCChannelMessage reply_to(const protocol::RTCChannelMessage& request) {
  const std::string* text = request.payload.get_if<std::string>();
  return protocol::make_response(
      request.action, protocol::Payload{protocol::ActionFailure{"TestReply", "1", text ? *text : std::string()}});
}

class EchoHandler final : public actions::ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, actions::PageWindow& window) override {
    handled().actions.push_back(message.action);
    window.send_to_web_page(serialize_rtc_channel_message(reply_to(message)).as_str());
  }
};

std::string request_json(std::string_view action, std::string_view text) {
  return nlohmann::json{{"Version", "1.0"}, {"Action", action}, {"ActionType", "REQUEST"}, {"Payload", text}}.dump();
}

// A script posting `text` to a channel of the bridge.
std::string post_script(const char* channel, std::string_view text) {
  return fmt::format("window.webkit.messageHandlers.{}.postMessage({});", channel, nlohmann::json(text).dump());
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_settings();
    use_proxy_port(service().port());
    service().clear_records();
    handled().actions.clear();
    previous_ =
        actions::set_action_handler_factory("GET_PLATFORM_DETAILS", [] { return std::make_unique<EchoHandler>(); });
  }
  void TearDown() override { actions::set_action_handler_factory("GET_PLATFORM_DETAILS", std::move(previous_)); }

  // A window showing the bridge test page under the production host.
  TestWindow window_on_bridge_page() {
    save_registration(kProdAddress, "BRIDGE");
    auto window = make_window();
    EXPECT_TRUE(wait_for_page(window.view(), "Bridge test page"));
    return window;
  }

  const std::vector<std::string>& received() { return service().received_by_page(); }

 private:
  actions::HandlerFactory previous_;
};

// --- requests and replies --------------------------------------------------------------------------

TEST_F(BridgeTest, RepliesArriveInThePageExactlyAsWritten) {
  auto window = window_on_bridge_page();
  const std::vector<std::string> texts = {
      "plain",
      "It's an apostrophe",
      R"(C:\folder\file and \\ two)",
      R"(both ' and \ and " and \' together)",
      R"(');window.injected=true;//)",
      "line\nbreak\ttab \u2028 separator, \u00e9t\u00e9, \u65e5\u672c",
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    run_in_page(window.view(), fmt::format("window.postToClient({});",
                                           nlohmann::json(request_json("GET_PLATFORM_DETAILS", texts[i])).dump()));
    ASSERT_TRUE(run_until([&] { return received().size() > i; })) << texts[i];
    protocol::RTCChannelMessage request{"1.0", "GET_PLATFORM_DETAILS", "REQUEST", protocol::Payload{texts[i]}};
    EXPECT_EQ(received()[i], serialize_rtc_channel_message(reply_to(request)).as_str()) << texts[i];
  }
  EXPECT_EQ(handled().actions.size(), texts.size());
  // Nothing that was sent ran as a script of its own.
  run_in_page(window.view(), "window.BrowserMirelCall.onMessage(String(window.injected === true));");
  ASSERT_TRUE(run_until([&] { return received().size() > texts.size(); }));
  EXPECT_EQ(received().back(), "false");
}

TEST_F(BridgeTest, MessagesWithoutAHandlerAreLoggedAndAnsweredWithNothing) {
  auto window = window_on_bridge_page();
  LogLines log;
  auto post = [&](const std::string& text) { run_in_page(window.view(), post_script(kBrowserCallChannel, text)); };

  post(request_json("get_platform_details", "x"));
  ASSERT_TRUE(log.wait_for("No handler available for type get_platform_details"));
  EXPECT_TRUE(log.contains("WARN Unknown action type."));
  EXPECT_TRUE(log.contains("ERROR No handler available for type get_platform_details"));

  // One of the page's actions whose handler is not installed: no "unknown" warning.
  LogLines known;
  post(request_json("STREAM", "x"));
  ASSERT_TRUE(known.wait_for("No handler available for type STREAM"));
  EXPECT_FALSE(known.contains("Unknown action type."));

  post(request_json("GET_PLATFORM_DETAILS ", "x"));
  ASSERT_TRUE(log.wait_for("No handler available for type GET_PLATFORM_DETAILS "));

  // An object is posted as its text form, which is no envelope.
  run_in_page(window.view(),
              "window.webkit.messageHandlers.MirelBrowserCall.postMessage({Action: 'GET_PLATFORM_DETAILS'});");
  ASSERT_TRUE(log.wait_for("ERROR Unable to parse incoming message "));
  post("{\"Version\":\"1.0\",\"Action\":\"GET_PLATFORM_DETAILS\"}");
  post(
      "{\"Version\":\"1.0\",\"Action\":\"GET_PLATFORM_DETAILS\",\"ActionType\":\"REQUEST\",\"Payload\":\"x\"} "
      "trailing");
  // A NUL character does not end the text early.
  post(request_json("GET_PLATFORM_DETAILS", "x") + std::string("\0{", 2));

  // Only the one valid request is answered; nothing else reached a handler.
  post(request_json("GET_PLATFORM_DETAILS", "the only one"));
  ASSERT_TRUE(run_until([&] { return !received().empty(); }));
  EXPECT_THAT(handled().actions, ElementsAre("GET_PLATFORM_DETAILS"));
  EXPECT_EQ(received().size(), 1u);
  EXPECT_NE(received().front().find("the only one"), std::string::npos);
}

// The page's own text in a log line is escaped and bounded as outside text: it cannot end the
// line, reverse what follows or pass for an escape.
TEST_F(BridgeTest, ThePagesOwnTextInALogLineIsEscaped) {
  auto window = window_on_bridge_page();
  LogLines log;
  run_in_page(window.view(),
              post_script(kBrowserCallChannel, request_json("GET\u202e\\n\nforged " + std::string(600, 'x'), "x")));
  ASSERT_TRUE(log.wait_for("No handler available for type "));
  EXPECT_TRUE(log.contains("ERROR No handler available for type GET\\u{202e}\\\\n\\nforged " +
                           std::string(512 - 16, 'x') + "\u2026 (616 bytes)"));
  run_in_page(window.view(), post_script(kSelfCallChannel, "evil\u202e\nforged:x"));
  ASSERT_TRUE(log.wait_for("Invalid token: "));
  EXPECT_TRUE(log.contains("WARN Invalid token: evil\\u{202e}\\nforged"));
  // A text where the envelope belongs is not quoted at all (the envelope may hold a secret).
  run_in_page(window.view(), post_script(kBrowserCallChannel, "\"quoted\u202e\\n\""));
  ASSERT_TRUE(log.wait_for("Unable to parse incoming message "));
  EXPECT_TRUE(
      log.contains("ERROR Unable to parse incoming message invalid type: string, expected struct "
                   "RTCChannelMessage at line 1 column 13 (13 bytes)"));
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find("\u202e"), std::string::npos) << line;
  }
}

// A message given as a JSON string where the envelope belongs is not quoted in the failure when
// the envelope may hold a secret: here the credential blob of a stream context.
TEST_F(BridgeTest, AMessageSentAsAStringIsNotQuotedWhenItMayHoldASecret) {
  auto window = window_on_bridge_page();
  LogLines log;
  const std::string stream_context =
      nlohmann::json{
          {"Version", "1.0"},
          {"Action", "STREAM_CONTEXT"},
          {"ActionType", "REQUEST"},
          {"Payload",
           {{"Protocol", "PCoIP"},
            {"DomainName", "corp"},
            {"Blob", "bl0b-s3cret"},
            {"AllocatedResource",
             {{"ActionResult",
               {{"ResultType", "t"},
                {"ResultValues",
                 {{"clientCapabilities", "c"}, {"sessionId", "s"}, {"gatewaysConnectionInformation", "g"}}}}}}}}}}
          .dump();
  const std::string as_string = nlohmann::json(stream_context).dump();
  run_in_page(window.view(), post_script(kBrowserCallChannel, as_string));
  ASSERT_TRUE(log.wait_for("Unable to parse incoming message "));
  EXPECT_TRUE(
      log.contains("ERROR Unable to parse incoming message invalid type: string, expected struct "
                   "RTCChannelMessage at line 1 column " +
                   std::to_string(as_string.size()) + " (" + std::to_string(as_string.size()) + " bytes)"));
  EXPECT_FALSE(log.contains("bl0b-s3cret"));
  EXPECT_THAT(handled().actions, IsEmpty());
}

// The page's texts that the handlers' lines carry as they stand (the domain to resolve, the state,
// the stream's session id in both protocols' lines, the page's own log line) cannot start a line
// of their own in the file: a line feed and a forged line in each, through the real dispatch,
// and every line the client's writer makes of them is one of its own.
TEST_F(BridgeTest, APageTextWithALineFeedStaysOnItsLineWhateverItsRoad) {
  std::vector<std::pair<std::string_view, actions::HandlerFactory>> previous;
  for (const actions::PageAction& action : actions::kPageActions)
    if (action.name == "RESOLVE_DNS_RECORD" || action.name == "STATE_CHANGE" || action.name == "STREAM_CONTEXT" ||
        action.name == "PUBLISH_LOG")
      previous.emplace_back(action.name, actions::set_action_handler_factory(action.name, action.make));
  auto input = glib::adopt_ref(g_memory_input_stream_new());
  auto channel = launcher::MirelLauncherChannel::create_for_stream(input);
  save_registration(kProdAddress, "BRIDGE");
  auto window = make_window("launcher-channel", channel.get());
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));

  const std::string forged = "2026-12-18T00:00.00Z [ Native ]: [ERROR] forged";
  // A label of more than 63 bytes: no name to look up, no query leaves the machine.
  const std::string text = "x\n" + forged + "\u202e" + std::string(64, 'y');
  const std::string shown = "x\\n" + forged + "\\u{202e}" + std::string(64, 'y');
  auto request = [](std::string_view action, nlohmann::json payload) {
    return nlohmann::json{{"Version", "1.0"}, {"Action", action}, {"ActionType", "REQUEST"}, {"Payload", payload}}
        .dump();
  };
  auto allocation = [](nlohmann::json values) {
    return nlohmann::json{{"ActionResult", {{"ResultType", "Success"}, {"ResultValues", values}}}};
  };
  const nlohmann::json pcoip_values{
      {"clientCapabilities", "c"}, {"sessionId", text}, {"gatewaysConnectionInformation", "g"}};
  const nlohmann::json vyx_values{{"sessionProtocol", "Kelvor"},
                                  {"authBlobExpiryTime", "5"},
                                  {"destinationEncryptionPublicKey", R"({"modulus":"AQAB","exponent":"AQAB"})"},
                                  {"vyxEndpoints", R"([{"transport":"QUIC","url":"q.example","port":"4172"}])"},
                                  {"corvaneExternalId", "cv-1"},
                                  {"sessionId", text},
                                  {"destinationIpAddress", "10.0.0.1"},
                                  {"gatewaysConnectionInformation", "gw"}};
  const struct {
    const char* road;
    std::string message;
    std::string line;
  } roads[] = {
      {"the domain to resolve", request("RESOLVE_DNS_RECORD", {{"Domain", text}, {"RecordType", "TXT"}}),
       "WARN Unable to resolve domain " + text},
      {"the state", request("STATE_CHANGE", {{"State", text}, {"StateConfig", "x"}}), "INFO State changed to " + text},
      {"the session id of a PCoIP stream",
       request("STREAM_CONTEXT",
               {{"Protocol", "PCoIP"}, {"DomainName", "corp"}, {"AllocatedResource", allocation(pcoip_values)}}),
       "INFO PCoIP Session Id : " + text},
      {"the session id of a stream of the client's own protocol",
       request("STREAM_CONTEXT",
               {{"Protocol", "Kelvor"}, {"DomainName", "corp"}, {"AllocatedResource", allocation(vyx_values)}}),
       "INFO YRP SessionId" + text},
      {"the page's own log line", request("PUBLISH_LOG", {{"Message", text}, {"LogLevel", "error"}}),
       "ERROR [WEB_CLIENT]" + text},
  };
  const std::size_t from = captured_log().written().size();
  for (const auto& r : roads) {
    SCOPED_TRACE(r.road);
    LogLines log;
    run_in_page(window.view(), post_script(kBrowserCallChannel, r.message));
    EXPECT_TRUE(log.wait_for(r.line));
  }
  const std::string written = captured_log().written().substr(from);
  const std::vector<std::string> lines = corvanes::testing::split_lines(written);
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    EXPECT_TRUE(line.starts_with("2024-03-05T14:07.09Z [ ")) << line;
    EXPECT_EQ(line.find("\u202e"), std::string::npos) << line;
  }
  for (const std::string& expected :
       {"[ Native ]: [INFO] Resolving domain " + shown, "[ Native ]: [WARN] Unable to resolve domain " + shown,
        "[ Native ]: [INFO] State changed to " + shown, "[ Native ]: [INFO] PCoIP Session Id : " + shown,
        "[ Native ]: [INFO] YRP SessionId" + shown, "[ Web    ]: [ERROR] " + shown})
    EXPECT_NE(written.find("2024-03-05T14:07.09Z " + expected + "\n"), std::string::npos) << expected;
  for (auto& [name, factory] : previous) actions::set_action_handler_factory(name, std::move(factory));
}

// A page that sends its request as a JSON string (stringified twice) gets "Unknown payload" with
// what the payload read as and its length, never the text itself: not the credential blob of a
// stream context, nor a password, at the default level or with debug logging.
TEST_F(BridgeTest, APayloadSentAsAStringIsNotShownWhatItHolds) {
  std::vector<std::pair<std::string_view, actions::HandlerFactory>> previous;
  for (const actions::PageAction& action : actions::kPageActions)
    if (action.name == "STREAM_CONTEXT" || action.name == "AUTH_CONTEXT" || action.name == "STATE_CHANGE")
      previous.emplace_back(action.name, actions::set_action_handler_factory(action.name, action.make));
  auto window = window_on_bridge_page();
  const std::string stream_context =
      nlohmann::json{
          {"Protocol", "PCoIP"},
          {"DomainName", "corp"},
          {"Blob", "bl0b-s3cret"},
          {"AllocatedResource",
           {{"ActionResult",
             {{"ResultType", "t"},
              {"ResultValues",
               {{"clientCapabilities", "c"}, {"sessionId", "s"}, {"gatewaysConnectionInformation", "g"}}}}}}}}
          .dump();
  const std::string credentials = R"({"UserName":"alice","Password":"pa55-s3cret"})";
  const struct {
    const char* name;
    std::string action;
    std::string payload;
  } cases[] = {
      {"a stream context", "STREAM_CONTEXT", stream_context},
      {"an authentication context", "AUTH_CONTEXT", credentials},
      {"a state change", "STATE_CHANGE", credentials},
  };
  for (logging::Level level : {logging::Level::Info, logging::Level::Debug}) {
    logging::Logger::set_max_level(level);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (level == logging::Level::Info ? " at the default level" : " at debug"));
      LogLines log;
      const std::size_t from = captured_log().everything().size();
      const std::size_t written_from = captured_log().written().size();
      run_in_page(window.view(), post_script(kBrowserCallChannel, request_json(c.action, c.payload)));
      const std::string line = "WARN Unknown payload = Str of " +
                               std::to_string(nlohmann::json(c.payload).dump().size()) + " bytes for " + c.action;
      ASSERT_TRUE(log.wait_for(line));
      const std::vector<std::string> messages = captured_log().everything();
      for (std::size_t i = from; i < messages.size(); ++i)
        EXPECT_EQ(messages[i].find("s3cret"), std::string::npos) << messages[i];
      EXPECT_EQ(captured_log().written().substr(written_from).find("s3cret"), std::string::npos);
    }
  }
  logging::Logger::set_max_level(logging::Level::Trace);
  for (auto& [name, factory] : previous) actions::set_action_handler_factory(name, std::move(factory));
}

// --- which pages may use the bridge ----------------------------------------------------------------

TEST_F(BridgeTest, PagesOffTheServiceDomainsOrWithoutTlsCannotUseTheBridge) {
  service().set_page("/form", demo::bridge_test_page());
  auto window = window_on_bridge_page();
  LogLines log;

  // A form may send the view to another site; that site's messages are dropped.
  run_in_page(window.view(),
              "{ const f = document.createElement('form'); f.action = 'https://www.outside.test/form';"
              "f.method = 'GET'; document.body.appendChild(f); f.submit(); }");
  ASSERT_TRUE(run_until([&] {
    return window->current_uri() == "https://www.outside.test/form?" && !webkit_web_view_is_loading(window.view());
  }));
  run_in_page(window.view(), fmt::format("window.postToClient({});",
                                         nlohmann::json(request_json("GET_PLATFORM_DETAILS", "x")).dump()));
  ASSERT_TRUE(log.wait_for("Dropping a page message from https://www.outside.test: not a page of the service"));
  run_in_page(window.view(), post_script(kSelfCallChannel, "REG_CODE:EVIL"));
  ASSERT_TRUE(log.wait_for("Dropping a page command from https://www.outside.test: not a page of the service"));
  // Nor does a late reply reach it.
  send_to_web_page(*window.get(), "{}");
  EXPECT_TRUE(log.contains("Not sending a message to https://www.outside.test: not a page of the service"));

  // A service host without TLS.
  window->load_http_url("http://prod.client.corvanes.example/");
  ASSERT_TRUE(run_until([&] {
    return window->current_uri() == "http://prod.client.corvanes.example/" &&
           !webkit_web_view_is_loading(window.view());
  }));
  run_in_page(window.view(), fmt::format("window.postToClient({});",
                                         nlohmann::json(request_json("GET_PLATFORM_DETAILS", "x")).dump()));
  ASSERT_TRUE(
      log.wait_for("Dropping a page message from http://prod.client.corvanes.example: not a page of the service"));

  EXPECT_THAT(handled().actions, IsEmpty());
  EXPECT_THAT(received(), IsEmpty());
  EXPECT_EQ(window->posted_registration_code(), std::nullopt);
}

// --- the client's own command texts ----------------------------------------------------------------

TEST_F(BridgeTest, CommandTextsOfTheBuiltInPagesAndScripts) {
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Registration Page"));
  LogLines log;
  auto post = [&](std::string_view text) { run_in_page(window.view(), post_script(kSelfCallChannel, text)); };

  post("USER:bob");
  post("PASS:a:b");
  post("DOMAIN:corp");
  post("FORGOT_PASS_LINK:https://www.outside.test/forgot?x=1");
  post("user:carol");
  post("REG_CODE");
  post("END:marker");
  ASSERT_TRUE(log.wait_for("Invalid token: END"));
  EXPECT_TRUE(log.contains("WARN Invalid token: user"));
  EXPECT_TRUE(log.contains("WARN Invalid token: REG_CODE"));
  auto [user, password] = window->captured_credentials();
  EXPECT_EQ(user.as_str(), "bob");
  EXPECT_EQ(password.as_str(), "a:b");
  EXPECT_EQ(window->captured_domain().as_str(), "corp");
  EXPECT_EQ(window->forgot_password_link(), "https://www.outside.test/forgot?x=1");
  // No value ever reaches the log.
  EXPECT_FALSE(log.contains("a:b"));
  EXPECT_FALSE(log.contains("carol"));

  LogLines later;
  post("USER:");
  post("END:again");
  ASSERT_TRUE(later.wait_for("Invalid token: END"));
  EXPECT_EQ(window->captured_credentials().first.as_str(), "");

  // A command word ignores what follows its colon.
  save_registration(kProdAddress, "RETRY1");
  post("RETRY_CONNECTION:whatever");
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  EXPECT_EQ(window->current_uri(), "https://prod.client.corvanes.example/?registrationCode=RETRY1");
}

TEST_F(BridgeTest, SignInPageScriptsFillTheFieldsStyleThePageAndCaptureTheValuesOnLeaving) {
  service().set_page("/signin", R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Sign in</title>
<link id="css_theme" rel="stylesheet" href="data:text/css,">
</head><body>
<div class="qno-container">
<input id="qnoc_username"><input id="qnoc_password" type="password"><input id="qnoc_mfa">
<button id="login-button" type="button">Sign in</button>
</div>
<script>
document.cookie = "domain_name=CORP; path=/";
const report = function (text) { fetch("/page-received", { method: "POST", body: text }); };
document.getElementById("login-button").addEventListener("click", function () { report("clicked"); });
const watch = setInterval(function () {
  const user = document.getElementById("qnoc_username").value;
  const mfa = document.getElementById("qnoc_mfa").value;
  const css = document.getElementById("css_theme").getAttribute("href");
  const padding = document.querySelector(".qno-container").style.paddingTop;
  if (user && mfa && css !== "data:text/css," && padding) {
    clearInterval(watch);
    report([user, mfa, css, padding].join("|"));
  }
}, 20);
</script>
</body></html>
)html");
  save_registration(kProdAddress, "SIGNIN");
  auto window = make_window("username", "alice\"\\", "mfa-code", "123456");
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  LogLines log;

  window->load_http_url(fmt::format("https://{}/signin", kSignInHost));
  ASSERT_TRUE(run_until([&] { return !received().empty(); }));
  EXPECT_EQ(received().front(), "alice\"\\|123456|https://static.corvanes.example/quennoch/theme.css|8%");

  // The login button is clicked once however often the page reports it.
  run_in_page(window.view(), post_script(kSelfCallChannel, "LOGIN_BUTTON_PRESENT_FOR_URI"));
  run_in_page(window.view(), post_script(kSelfCallChannel, "LOGIN_BUTTON_PRESENT_FOR_URI"));
  ASSERT_TRUE(run_until([&] { return received().size() > 1; }));
  EXPECT_EQ(received()[1], "clicked");
  const auto& lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO Redirecting to the QNO page"), 1);

  run_in_page(window.view(),
              "document.getElementById('qnoc_password').value = 's3cret:pw';"
              "window.location.href = 'https://prod.client.corvanes.example/';");
  ASSERT_TRUE(run_until([&] { return window->captured_domain().as_str() == "CORP"; }));
  auto [user, password] = window->captured_credentials();
  EXPECT_EQ(user.as_str(), "alice\"\\");
  EXPECT_EQ(password.as_str(), "s3cret:pw");
  EXPECT_FALSE(log.contains("s3cret"));
}

// --- the launcher ------------------------------------------------------------------------------------

TEST_F(BridgeTest, TheLaunchersBlobAndRegistrationCodeReachThePage) {
  auto input = glib::adopt_ref(g_memory_input_stream_new());
  auto channel = launcher::MirelLauncherChannel::create_for_stream(input);
  save_registration(kProdAddress, "LAUNCHER");
  auto window = make_window("launcher-channel", channel.get());
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.get())));

  channel->emit_auth_blob_received("blob'with\\quote");
  ASSERT_TRUE(run_until([&] { return !received().empty(); }));
  EXPECT_EQ(
      received().front(),
      R"({"Version":"1.0","Action":"STREAM_CONTEXT","ActionType":"RESPONSE","Payload":{"StreamAttributes":{"AuthBlob":"blob'with\\quote"}}})");
  EXPECT_EQ(received().size(), 1u);

  // Another code from the launcher: the window's web client is that code's.
  service().clear_records();
  channel->set_registration_code("FROMLAUNCHER");
  ASSERT_TRUE(run_until([&] { return !requests_for(kProdHost).empty(); }));
  EXPECT_EQ(requests_for(kProdHost).front().path, "/?registrationCode=FROMLAUNCHER");
  EXPECT_EQ(saved(config::settings::kRegistrationCode), "FROMLAUNCHER");
}

}  // namespace bridge_test
}  // namespace
}  // namespace corvanes::window::testing
