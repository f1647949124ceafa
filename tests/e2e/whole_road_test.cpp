// The whole road on the demo service, with real processes: corvanesclient-demo on the test's own
// display and session bus, the demo pages in its web view through the loopback service, the fake
// viewer as its streaming child; on the single sign-on road the fake desktop browser and a second
// client instance, on the smart-card road a SoftHSM2 token and the client's certificate and PIN
// dialogs (typed into with xdotool), on the launcher road the fake launcher on its standard input
// and output. The demo trust switch: only the demo build trusts the demo certificate, only for
// the demo hosts. Then the secret audit: the same roads with known secrets, after which no log
// file, standard output or standard error holds any of them in any form it could be written in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/src/logging/log_config.hpp"
#include "common/glib/unique.hpp"
#include "demo/demo_hosts.hpp"
#include "protocol/corvane_interface.hpp"
#include "tests/e2e/demo_road.hpp"
#include "tests/e2e/support/fake_launcher.hpp"
#include "tests/e2e/support/secret_audit.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::e2e::road {
namespace {

using protocol::CorvaneMessageType;
using protocol::status_line;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

[[maybe_unused]] ::testing::Environment* const display = ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

constexpr const char* kCode = "DEMOCODE";
constexpr const char* kSignInAddress = "https://signin.quennoch.corvanes-demo.test/signin?registrationCode=DEMOCODE";
constexpr const char* kStreamSuccess =
    R"({"Version":"1.0","Action":"STREAM","ActionType":"RESPONSE","Payload":{"Code":"0"}})";
constexpr const char* kMetric =
    R"({"Version":"1.0","Action":"PUBLISH_METRIC","ActionType":"REQUEST","Payload":{"Operation":"SSIG","MetricResult":null,"MetricName":"OpTime","Value":"1234","Dimensions":{"Operation":"Ssig"},"Exception":{"ErrorMessage":"","ErrorType":"","ErrorCode":"","ErrorReason":"","StackTrace":""}}})";
constexpr const char* kDisconnect =
    R"({"Version":"1.0","Action":"DISCONNECT","ActionType":"REQUEST","Payload":{"DisconnectCode":"Evicted"}})";

// The fake viewer: it streams, reports a metric, waits for the test (gate 1), reports that the
// Corvane was evicted and ends.
std::string viewer_script() {
  return status_line(CorvaneMessageType::Streaming, R"({"status":"success"})") +
         status_line(
             CorvaneMessageType::Metric,
             R"({"operation":"SSIG","metric_name":"OpTime","metric_value":"1234","dimensions":{"Operation":"Ssig"}})") +
         "@@gate@@" + status_line(CorvaneMessageType::CorvaneDisconnected, "Evicted");
}

// The message record of a launcher line, or null when it is not of `type`.
nlohmann::json launcher_message(const std::string& line, const std::string& type) {
  static constexpr std::string_view kPrefix = "launcher-process-msg:";
  if (!line.starts_with(kPrefix)) return nullptr;
  auto envelope = nlohmann::json::parse(line.substr(kPrefix.size()), nullptr, false);
  if (!envelope.is_object() || envelope.value("message_type", "") != type) return nullptr;
  return nlohmann::json::parse(envelope.value("message", ""), nullptr, false);
}

// Runs xdotool on the test's display; whether it succeeded, its output in `out`.
bool xdotool(std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), "xdotool");
  return run_program(args, out);
}

// The X window id of the mapped window titled `title` once it is on the display; empty when
// none came within a step's time limit.
std::string wait_for_window(const std::string& title) {
  std::string id;
  auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  corvanes::testing::run_until(
      [&] {
        // Looks a few times a second; the main loop goes on serving the pages in between.
        if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(200)) return false;
        last = std::chrono::steady_clock::now();
        std::string found;
        if (!xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}, &found) || found.empty()) return false;
        id = found.substr(0, found.find('\n'));
        return true;
      },
      kStepLimit);
  return id;
}

// The end of a standard error file, for a failure's message.
std::string tail_of(const std::string& path) {
  std::string text = file_text(path);
  return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

// The secrets a road is given, and the ones it produces.
struct Secrets {
  std::string user = "ann";
  std::string password = "pw-ann";
  std::string auth_code = "code-7f3e";
  std::string launcher_blob = "bGF1bmNoZXItYmxvYg==";
  std::string sso_auth_code = "sso-code-91c2";
  std::string pin = "Qz7pin-93k";
  // Filled by the roads: the blob the client built for the page.
  std::string client_blob;
  std::string token() const {
    glib::Unique<gchar> escaped(g_uri_escape_string(auth_code.c_str(), nullptr, FALSE));
    return demo::demo_web_client_address(kCode) + "&code=" + escaped.get();
  }
};

class WholeRoadTest : public ::testing::Test {
 protected:
  std::string out_path(const std::string& name) const { return road_.home() / name; }

  // The road without a launcher: a registration link opens the client; the page registers,
  // sends the user to the sign-in page, which signs in; the page reads the captured user name,
  // allocates, gets the credential blob built from the sign-in, asks for the stream; the viewer
  // streams and reports a metric, then ends, and the page hears of it.
  void normal_road(Secrets& secrets, const std::vector<std::string>& extra_arguments, int published_logs = 0) {
    demo::DemoPageOptions options;
    options.published_logs = published_logs;
    options.allocation_nonce = "0123456789abcdef0123456789abcdef";
    options.user = secrets.user;
    options.password = secrets.password;
    ASSERT_NO_FATAL_FAILURE(road_.start(options));
    road_.set_viewer_script(viewer_script());
    std::vector<std::string> arguments = extra_arguments;
    arguments.push_back(std::string("corvanes://") + kCode);
    auto client = ClientProcess::start(road_, arguments, out_path("normal.out"), out_path("normal.err"));
    ASSERT_TRUE(client);

    ASSERT_TRUE(road_.wait_for_step("streaming")) << ::testing::PrintToString(road_.steps());
    ASSERT_TRUE(road_.wait_for_step("metric")) << ::testing::PrintToString(road_.steps());
    // The viewer still runs: the page has heard nothing of an end.
    EXPECT_THAT(road_.received(), Not(Contains(kDisconnect)));
    road_.open_viewer_gate(1);
    ASSERT_TRUE(road_.wait_for_step("disconnected")) << ::testing::PrintToString(road_.steps());

    // Registered: the link's code with the web client's address.
    const std::string settings = road_.settings_file_text();
    EXPECT_THAT(settings, HasSubstr("registration-code='DEMOCODE'"));
    EXPECT_THAT(settings, HasSubstr("webclient-url='https://prod.client.corvanes-demo.test/'"));
    // Signed in: the password the sign-in page took is the one the client captured.
    auto auth = nlohmann::json::parse(road_.received_message("AUTH_CONTEXT", "RESPONSE"), nullptr, false);
    ASSERT_TRUE(auth.is_object());
    EXPECT_EQ(auth["Payload"], (nlohmann::json{{"UserName", secrets.user}, {"Password", secrets.password}}));
    // The credential blob, built by the client for the page's streaming host.
    auto context = nlohmann::json::parse(road_.received_message("STREAM_CONTEXT", "RESPONSE"), nullptr, false);
    ASSERT_TRUE(context.is_object());
    secrets.client_blob = context["Payload"]["StreamAttributes"].value("AuthBlob", "");
    gsize size = 0;
    guchar* decoded = g_base64_decode(secrets.client_blob.c_str(), &size);
    std::string outer(reinterpret_cast<const char*>(decoded), size);
    g_free(decoded);
    EXPECT_EQ(outer.rfind(R"({"quorvelPCACert":"","quorvelPCACRL":"","keyBlob":")", 0), 0u) << outer;
    // The viewer's status lines, followed in their order, then its end.
    std::vector<std::string> tail(road_.received().end() - 3, road_.received().end());
    EXPECT_THAT(tail, ::testing::ElementsAre(kStreamSuccess, kMetric, kDisconnect));
    auto record = road_.viewer_record();
    ASSERT_GE(record.size(), 3u);
    // The allocation's connection URI: the demo's host, port and session, with its token and its
    // gateway's token, handed to the viewer on its descriptor 3; its command line names only the
    // descriptor.
    EXPECT_EQ(record[record.size() - 2], "handed=" + demo::demo_stream_inputs(options.allocation_nonce));
    EXPECT_EQ(record[record.size() - 2],
              "handed=https://stream.corvanes-demo.test:4172?authtoken=demo-token.demo-desktop-1."
              "0123456789abcdef0123456789abcdef&gatewaytoken=demo-gateway.demo-desktop-1."
              "0123456789abcdef0123456789abcdef#demo-desktop-1");
    EXPECT_EQ(record[record.size() - 3], "--private-arguments-fd=3");
    EXPECT_EQ(record.back(), "marker=1");

    ASSERT_NO_FATAL_FAILURE(quit_client());
    EXPECT_EQ(client->wait_for_exit(), std::optional<int>(0)) << tail_of(out_path("normal.err"));
  }

  // The same road driven by a launcher in embedded mode: the launcher gives the registration
  // code, gets the sign-in address, signs in with a token, gets the generation parameters of the
  // blob and hands the blob back to the page; then it hears of the stream and its end.
  void launcher_road(Secrets& secrets, const std::vector<std::string>& extra_arguments) {
    demo::DemoPageOptions options;
    options.launcher_mode = true;
    ASSERT_NO_FATAL_FAILURE(road_.start(options));
    road_.set_viewer_script(viewer_script());
    std::vector<std::string> arguments = extra_arguments;
    arguments.push_back("--embedded-mode");
    auto started = FakeLauncher::start(road_.client_argv(arguments), road_.client_env(), out_path("launcher.err"));
    ASSERT_TRUE(started.ok()) << started.error().message;
    FakeLauncher& launcher = *started.value();
    auto next = [&](const std::string& type) {
      auto line = launcher.next_line();
      if (!line) {
        ADD_FAILURE() << "no " << type << ": " << line.error().message;
        return nlohmann::json();
      }
      lines_.push_back(*line);
      auto message = launcher_message(*line, type);
      if (message.is_null()) ADD_FAILURE() << "expected " << type << ", got " << *line;
      return message;
    };

    EXPECT_EQ(next("ConnectionRequest"), (nlohmann::json{{"max_protocol_version", {{"major", 1}, {"minor", 0}}}}));
    ASSERT_TRUE(
        launcher
            .send("ConnectionConfirm",
                  R"({"protocol_version":{"major":1,"minor":0},"oem_name":"Demo","presentation_mode":"Normal"})")
            .ok());
    ASSERT_TRUE(launcher.send("AuthenticationRequest", nlohmann::json{{"registration_code", kCode}}.dump()).ok());
    // The page's sign-in address.
    EXPECT_EQ(next("AuthenticationUri"), (nlohmann::json{{"uri", kSignInAddress}}));
    ASSERT_TRUE(launcher.send("AuthenticationToken", nlohmann::json{{"oauth_token", secrets.token()}}.dump()).ok());
    // The page's sign-in result.
    EXPECT_EQ(next("AuthenticationSuccess"), nlohmann::json::object());
    ASSERT_TRUE(launcher.send("RequestAuthBlobGenerationParams", "{}").ok());
    // The page's allocation: the streaming host's key, the expiry and the domain.
    auto params = next("AuthBlobGenerationResponse");
    ASSERT_TRUE(params.is_object());
    EXPECT_EQ(params.value("exponent", ""), "AQAB");
    EXPECT_EQ(params.value("modulus", "").size(), 344u);  // 2048 bits in base64
    EXPECT_EQ(params["expiry_time"], 3600);
    EXPECT_EQ(params["domain_name"], "DEMO");
    ASSERT_TRUE(launcher.send("AuthBlobResponse", nlohmann::json{{"auth_blob", secrets.launcher_blob}}.dump()).ok());

    // The blob reaches the page as its stream context; the stream follows.
    EXPECT_EQ(next("NotifyStreamingEvent"), (nlohmann::json{{"event", "Streaming"}}));
    ASSERT_TRUE(road_.wait_for_step("metric")) << ::testing::PrintToString(road_.steps());
    EXPECT_EQ(
        road_.received_message("STREAM_CONTEXT", "RESPONSE"),
        R"({"Version":"1.0","Action":"STREAM_CONTEXT","ActionType":"RESPONSE","Payload":{"StreamAttributes":{"AuthBlob":")" +
            secrets.launcher_blob + "\"}}}");
    road_.open_viewer_gate(1);
    EXPECT_EQ(next("NotifyStreamingEvent"), (nlohmann::json{{"event", "CorVaneDisconnected"}}));
    ASSERT_TRUE(road_.wait_for_step("disconnected")) << ::testing::PrintToString(road_.steps());
    std::vector<std::string> tail(road_.received().end() - 3, road_.received().end());
    EXPECT_THAT(tail, ::testing::ElementsAre(kStreamSuccess, kMetric, kDisconnect));
    EXPECT_THAT(road_.steps(), IsSupersetOf({"platform-details", "authenticated", "allocated", "stream-context",
                                             "stream-requested", "streaming"}));

    // The token's address was loaded through the service.
    bool token_loaded = false;
    for (const auto& request : road_.service().requests())
      token_loaded |= request.host == demo::kWebClientHost && secrets.token().ends_with(request.path);
    EXPECT_TRUE(token_loaded);

    // The client runs as an instance of its own: it is found by its process.
    auto bus_name = launcher.bus_name("/com/ostrel/corvanesclient");
    ASSERT_TRUE(bus_name.ok()) << bus_name.error().message;
    ASSERT_NO_FATAL_FAILURE(quit_client(*bus_name));
    auto status = launcher.wait_for_exit();
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(*status, 0);
    for (const auto& other : launcher.other_lines()) lines_.push_back(other);
  }

  // The road with a single sign-on: the page sends the user to the identity provider in the
  // desktop browser, the client waits; the provider's answer opens a second client with the
  // result in its launch link, which hands it to the waiting one and ends; the web client loads
  // with the result and the stream follows as on the normal road.
  void sso_road(Secrets& secrets, const std::vector<std::string>& extra_arguments) {
    demo::DemoPageOptions options;
    options.sso_mode = true;
    options.sso_state = "state-" + std::to_string(getpid()) + "-" + std::to_string(g_random_int());
    ASSERT_NO_FATAL_FAILURE(road_.start(options));
    ASSERT_NO_FATAL_FAILURE(road_.install_browser());
    road_.set_viewer_script(viewer_script());
    std::vector<std::string> arguments = extra_arguments;
    arguments.push_back(std::string("corvanes://") + kCode);
    auto client = ClientProcess::start(road_, arguments, out_path("sso.out"), out_path("sso.err"));
    ASSERT_TRUE(client);
    const std::string provider = demo::demo_identity_provider_address(options.sso_state);
    ASSERT_TRUE(corvanes::testing::run_until(
        [&] {
          const auto& opened = road_.opened_in_browser();
          return std::find(opened.begin(), opened.end(), provider) != opened.end();
        },
        kStepLimit))
        << ::testing::PrintToString(road_.opened_in_browser());

    glib::Unique<gchar> code(g_uri_escape_string(secrets.sso_auth_code.c_str(), nullptr, FALSE));
    std::string link = std::string("corvanes://") + kCode + "?SsoState=" + options.sso_state +
                       "&SsoAuthCode=" + code.get() + "&AuthProvider=Demo&AuthFlow=flow";
    auto second = ClientProcess::start(road_, {link}, out_path("sso-second.out"), out_path("sso-second.err"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->wait_for_exit(), std::optional<int>(0));

    ASSERT_TRUE(road_.wait_for_step("streaming")) << ::testing::PrintToString(road_.steps());
    ASSERT_TRUE(road_.wait_for_step("metric")) << ::testing::PrintToString(road_.steps());
    road_.open_viewer_gate(1);
    ASSERT_TRUE(road_.wait_for_step("disconnected")) << ::testing::PrintToString(road_.steps());
    // The result reached the web client through the service.
    bool result_loaded = false;
    for (const auto& request : road_.service().requests())
      result_loaded |= request.host == demo::kWebClientHost &&
                       request.path.starts_with("/auth/saml?state=" + options.sso_state + "&code=");
    EXPECT_TRUE(result_loaded);
    std::vector<std::string> tail(road_.received().end() - 3, road_.received().end());
    EXPECT_THAT(tail, ::testing::ElementsAre(kStreamSuccess, kMetric, kDisconnect));
    // The page made the allocation's tokens itself: a fresh nonce of 16 random bytes, the same in
    // both.
    auto record = road_.viewer_record();
    ASSERT_GE(record.size(), 3u);
    EXPECT_THAT(record[record.size() - 2],
                ::testing::MatchesRegex("handed=https://stream\\.corvanes-demo\\.test:4172\\?authtoken=demo-token\\."
                                        "demo-desktop-1\\.[0-9a-f]{32}&gatewaytoken=demo-gateway\\.demo-desktop-1\\."
                                        "[0-9a-f]{32}#demo-desktop-1"));
    const std::string& handed = record[record.size() - 2];
    const std::size_t nonce_at = handed.find("demo-desktop-1.") + std::string("demo-desktop-1.").size();
    const std::size_t gateway_nonce_at = handed.rfind("demo-desktop-1.") + std::string("demo-desktop-1.").size();
    EXPECT_EQ(handed.substr(nonce_at, 32), handed.substr(gateway_nonce_at, 32)) << handed;
    EXPECT_EQ(record[record.size() - 3], "--private-arguments-fd=3");

    ASSERT_NO_FATAL_FAILURE(quit_client());
    EXPECT_EQ(client->wait_for_exit(), std::optional<int>(0)) << tail_of(out_path("sso.err"));
  }

  // The smart-card road: the sign-in host asks for a client certificate; the client offers the
  // card's certificate in its chooser and asks for the PIN, which the test types into the dialogs
  // on the display; the page then signs in and streams, with the empty credential blob of a
  // smart-card sign-in. Where SoftHSM2 or xdotool is missing it does nothing and says why in
  // `not_run`.
  void smart_card_road(Secrets& secrets, const std::vector<std::string>& extra_arguments, std::string& not_run) {
    glib::Unique<gchar> xdotool_path(g_find_program_in_path("xdotool"));
    if (!xdotool_path) {
      not_run = "xdotool is not installed: the PIN cannot be typed into the client's dialog";
      return;
    }
    demo::DemoPageOptions options;
    options.user = secrets.user;
    options.password = secrets.password;
    ASSERT_NO_FATAL_FAILURE(road_.start(options));
    if (!road_.use_smart_card(secrets.pin, not_run)) return;
    road_.service().require_client_certificate(std::string(demo::kSignInHost));
    road_.set_viewer_script(viewer_script());
    std::vector<std::string> arguments = extra_arguments;
    arguments.push_back(std::string("corvanes://") + kCode);
    auto client = ClientProcess::start(road_, arguments, out_path("card.out"), out_path("card.err"));
    ASSERT_TRUE(client);

    // The certificate chooser: the card's first certificate, then "_Save".
    std::string chooser = wait_for_window("Select Certificate");
    ASSERT_FALSE(chooser.empty()) << "no certificate chooser";
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", chooser}));
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "Down", "alt+s"}));
    // The PIN dialog: the PIN, then Return (its entry activates "_Save").
    std::string pin_dialog = wait_for_window("Enter PIN");
    ASSERT_FALSE(pin_dialog.empty()) << "no PIN dialog";
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", pin_dialog}));
    ASSERT_TRUE(xdotool({"type", "--clearmodifiers", "--delay", "20", secrets.pin}));
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "Return"}));

    ASSERT_TRUE(road_.wait_for_step("streaming")) << ::testing::PrintToString(road_.steps());
    ASSERT_TRUE(road_.wait_for_step("metric")) << ::testing::PrintToString(road_.steps());
    road_.open_viewer_gate(1);
    ASSERT_TRUE(road_.wait_for_step("disconnected")) << ::testing::PrintToString(road_.steps());
    // The card's certificate signed the sign-in host's handshake; the blob is a smart card's.
    EXPECT_THAT(road_.service().client_certificates(), Contains(HasSubstr("CN=Card Holder")));
    EXPECT_EQ(
        road_.received_message("STREAM_CONTEXT", "RESPONSE"),
        R"({"Version":"1.0","Action":"STREAM_CONTEXT","ActionType":"RESPONSE","Payload":{"StreamAttributes":{"AuthBlob":"e30="}}})");
    std::vector<std::string> tail(road_.received().end() - 3, road_.received().end());
    EXPECT_THAT(tail, ::testing::ElementsAre(kStreamSuccess, kMetric, kDisconnect));

    ASSERT_NO_FATAL_FAILURE(quit_client());
    EXPECT_EQ(client->wait_for_exit(), std::optional<int>(0)) << tail_of(out_path("card.err"));
  }

  DemoRoad road_;
  // What the client wrote on the launcher's pipe.
  std::vector<std::string> lines_;
};

TEST_F(WholeRoadTest, NormalRoadFromRegistrationToDisconnect) {
  Secrets secrets;
  ASSERT_NO_FATAL_FAILURE(normal_road(secrets, {}));
  EXPECT_THAT(road_.steps(), IsSupersetOf({"platform-details", "signed-in", "allocated", "stream-context",
                                           "stream-requested", "streaming", "metric", "disconnected"}));
}

TEST_F(WholeRoadTest, SingleSignOnRoadThroughTheDesktopBrowserAndASecondInstance) {
  Secrets secrets;
  ASSERT_NO_FATAL_FAILURE(sso_road(secrets, {}));
}

TEST_F(WholeRoadTest, SmartCardRoadWithItsPinDialog) {
  Secrets secrets;
  std::string not_run;
  ASSERT_NO_FATAL_FAILURE(smart_card_road(secrets, {}, not_run));
  if (!not_run.empty()) GTEST_SKIP() << not_run;
}

TEST_F(WholeRoadTest, LauncherRoadInEmbeddedMode) {
  Secrets secrets;
  ASSERT_NO_FATAL_FAILURE(launcher_road(secrets, {}));
}

// --- the demo trust switch ------------------------------------------------------------------------

// The demo certificate is trusted by corvanesclient-demo for the demo's host names only, and by
// corvanesclient never: the page does not load, the client shows its own error page.
TEST(DemoTrustTest, TheCertificateIsTrustedOnlyByTheDemoBuildAndOnlyForTheDemoHosts) {
  struct Case {
    const char* name;
    std::string program;
    std::string domain;
    bool loads;
  };
  const Case cases[] = {
      {"the demo build, a demo host", CORVANESCLIENT_DEMO_PATH, "corvanes-demo.test", true},
      {"the installed client, a demo host", CORVANESCLIENT_PATH, "corvanes-demo.test", false},
      {"the demo build, a host of another domain", CORVANESCLIENT_DEMO_PATH, "corvanes.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoRoad road;
    demo::DemoPageOptions options;
    options.start_on_click = true;
    ASSERT_NO_FATAL_FAILURE(road.start(options, {"*.client." + c.domain, "*.quennoch." + c.domain}));
    const std::string host = "prod.client." + c.domain;
    std::string settings = road.settings_file_text();
    settings.replace(settings.find("corvanes-demo.test"), std::string("corvanes-demo.test").size(), c.domain);
    settings += "\n[com/ostrel/corvanesclient/registrationdetails]\nwebclient-url='https://" + host +
                "/'\nregistration-code='DEMOCODE'\n";
    road.write_settings(settings);
    auto client = ClientProcess::start(road, {}, road.home() / "out", road.home() / "err", c.program);
    ASSERT_TRUE(client);

    auto page_requests = [&] {
      int n = 0;
      for (const auto& request : road.service().requests()) n += request.host == host && request.scheme == "https";
      return n;
    };
    auto load_failed = [&] {
      for (const auto& [name, text] : road.log_files())
        if (text.find("Unable to Reach the webclient. Load failed") != std::string::npos) return true;
      return false;
    };
    if (c.loads) {
      EXPECT_TRUE(road.wait_for_step("platform-details"));
      EXPECT_GT(page_requests(), 0);
    } else {
      // The tunnel to the host was asked for, and the page refused at the TLS handshake.
      EXPECT_TRUE(corvanes::testing::run_until(load_failed, kStepLimit));
      EXPECT_THAT(road.service().tunnels(), Contains(host + ":443"));
      EXPECT_EQ(page_requests(), 0);
    }
    ASSERT_NO_FATAL_FAILURE(quit_client());
    EXPECT_EQ(client->wait_for_exit(), std::optional<int>(0)) << tail_of(road.home() / "err");
  }
}

// --- the secret audit ------------------------------------------------------------------------------

using corvanes::e2e::viewer::written_forms;

// Every place the client writes to: its log files (rotated ones decompressed), its standard
// output (files and the launcher's pipe) and standard error, its child's arguments.
void expect_no_secret(const std::vector<std::pair<std::string, std::string>>& places,
                      const std::vector<std::pair<std::string, std::string>>& secrets) {
  for (const auto& [name, secret] : secrets) {
    ASSERT_FALSE(secret.empty()) << name;
    for (const std::string& form : written_forms(secret))
      for (const auto& [place, text] : places)
        EXPECT_EQ(text.find(form), std::string::npos) << "the " << name << " (as " << form << ") is in " << place;
  }
}

class SecretAuditTest : public WholeRoadTest {};

TEST_F(SecretAuditTest, NoSecretReachesALogStandardOutputOrStandardError) {
  // Secrets with characters that JSON and percent-encoding write otherwise.
  Secrets secrets;
  secrets.password = "Pa\"ss\\w0rd/ \xc3\xbc&x=1+2'";
  secrets.auth_code = "auth-c0de/+ secret=\xc3\xa9";
  secrets.launcher_blob = "TGF1bmNoZXItYmxvYi1zZWNyZXQtdmFsdWUrLzE5OTk5OTk=";
  secrets.sso_auth_code = "sso c0de+secret/\"x\"=\xc3\xa4";
  secrets.pin = "P1n%7 \"q\"&z";
  // The four roads, at the most verbose logging, one after the other in the same home. On the
  // first the page publishes enough log lines for the client to rotate its log file once it has
  // the blob: what it wrote before is then in a compressed file. The viewer's arguments, which
  // any local user can read, count as a place too.
  auto viewer_arguments = [&] {
    std::string text;
    for (const auto& line : road_.viewer_record()) text += line + "\n";
    return text;
  };
  const auto rotating_lines = static_cast<int>(logging::LogConfig{}.max_lines_per_file) + 500;
  ASSERT_NO_FATAL_FAILURE(normal_road(secrets, {"--l4"}, rotating_lines));
  std::vector<std::pair<std::string, std::string>> places = {
      {"the normal road's standard output", file_text(out_path("normal.out"))},
      {"the normal road's standard error", file_text(out_path("normal.err"))},
      {"the normal road's viewer arguments", viewer_arguments()},
  };
  ASSERT_NO_FATAL_FAILURE(sso_road(secrets, {"--l4"}));
  for (const char* name : {"sso.out", "sso.err", "sso-second.out", "sso-second.err"})
    places.emplace_back(std::string("the single sign-on road's ") + name, file_text(out_path(name)));
  places.emplace_back("the single sign-on road's viewer arguments", viewer_arguments());
  std::string card_not_run;
  ASSERT_NO_FATAL_FAILURE(smart_card_road(secrets, {"--l4"}, card_not_run));
  if (card_not_run.empty()) {
    for (const char* name : {"card.out", "card.err"})
      places.emplace_back(std::string("the smart-card road's ") + name, file_text(out_path(name)));
    places.emplace_back("the smart-card road's viewer arguments", viewer_arguments());
  } else {
    std::cout << "The smart-card road did not run, its PIN is not audited: " << card_not_run << "\n";
  }
  ASSERT_NO_FATAL_FAILURE(launcher_road(secrets, {"--l4"}));
  places.emplace_back("the launcher road's standard error", file_text(out_path("launcher.err")));
  places.emplace_back("the launcher road's viewer arguments", viewer_arguments());
  std::string launcher_output;
  for (const auto& line : lines_) launcher_output += line + "\n";
  places.emplace_back("the launcher road's standard output", launcher_output);
  // The audit reads what was written: the rotated file holds the first road's start, the
  // current files the streams. Two roads started within the same second share one file, so the
  // streams are counted by their lines.
  bool rotated = false;
  int streams_logged = 0;
  for (auto& [name, text] : road_.log_files()) {
    if (name.ends_with(".gz")) {
      rotated = true;
      EXPECT_THAT(text, HasSubstr("Starting up application")) << name;
    }
    constexpr std::string_view kStream = "Launched insession process";
    for (std::size_t at = text.find(kStream); at != std::string::npos; at = text.find(kStream, at + 1))
      ++streams_logged;
    places.emplace_back("the log file " + name, std::move(text));
  }
  EXPECT_TRUE(rotated) << "the first road's log was not rotated";
  EXPECT_EQ(streams_logged, card_not_run.empty() ? 4 : 3);

  // A blob cut short is still a leak: 24 characters from the middle of each count as well (a
  // credential blob's start is the same for every blob).
  std::vector<std::pair<std::string, std::string>> audited = {
      {"password", secrets.password},
      {"auth code", secrets.auth_code},
      {"single sign-on auth code", secrets.sso_auth_code},
      {"launcher token", secrets.token()},
      {"launcher blob", secrets.launcher_blob},
      {"part of the launcher blob", secrets.launcher_blob.substr(secrets.launcher_blob.size() / 2, 24)},
      {"client blob", secrets.client_blob},
      {"part of the client blob", secrets.client_blob.substr(secrets.client_blob.size() / 2, 24)}};
  if (card_not_run.empty()) audited.emplace_back("PIN", secrets.pin);
  expect_no_secret(places, audited);
}

}  // namespace
}  // namespace corvanes::e2e::road
