// The viewer's connection road as the whole program runs it: the extended endpoints, the QUIC
// fall-back, a failure without prompting and the automatic reconnection, each ending with the
// secret audit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "common/glib/unique.hpp"
#include "protocol/corvane_interface.hpp"
#include "tests/e2e/viewer/e2e_viewer_support.hpp"
#include "tests/e2e/viewer/shown_texts.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::e2e::viewer {
namespace {

namespace protocol = corvanes::protocol;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kStatusPrefix[] = "streaming-process-msg:";

// The calls of one operation in the call log.
std::vector<nlohmann::json> calls_of(const nlohmann::json& calls, const std::string& operation) {
  std::vector<nlohmann::json> found;
  for (const auto& call : calls)
    if (call.value("operation", "") == operation) found.push_back(call);
  return found;
}

// The operations of the call log from the first call of `from` on, up to (not including) the
// first call of `to` after it.
std::vector<std::string> operations_between(const nlohmann::json& calls, std::size_t skip, const std::string& from,
                                            const std::string& to) {
  std::vector<std::string> names;
  bool in = false;
  for (const auto& call : calls) {
    const std::string name = call.value("operation", "");
    if (!in && name == from && skip-- == 0) in = true;
    if (!in) continue;
    if (name == to) break;
    names.push_back(name);
  }
  return names;
}

// An endpoint of the extended list.
nlohmann::json endpoint(const std::string& transport, const std::string& port, const std::string& hostname) {
  return {{"transport", transport},
          {"port", port},
          {"hostname", hostname},
          {"ip_version", "IPv4"},
          {"gateway_type", "NLB"}};
}

class ConnectRoads : public ViewerRoadTest {};

// Road 1: four extended endpoints (one invalid, a QUIC one without its TCP port, a QUIC and a TCP
// one), transport Auto without the QUIC probe: the two usable ones probed together, QUIC refused,
// TCP accepted, each with a client of its own.
TEST_F(ConnectRoads, ExtendedEndpointsAreProbedTogetherAndTriedInOrderEachWithItsOwnClient) {
  auto invalid = endpoint("quic", "4171", "bad.example.test");
  invalid["gateway_auth_token"] = KnownSecrets::gateway_token;
  auto no_tcp_port = endpoint("QUIC", "4173", "noport.example.test");
  no_tcp_port["gateway_auth_token"] = KnownSecrets::gateway_token;
  auto quic = endpoint("QUIC", "4172", "quic.example.test");
  quic["gatewayAuthToken"] = KnownSecrets::gateway_token;
  quic["tcp_port"] = "443";
  quic["tcp_hostname"] = "tcp.example.test";
  const auto tcp = endpoint("TCP", "8443", "tcp.example.test");
  const nlohmann::json endpoints = {invalid, no_tcp_port, quic, tcp};

  RoadOptions options;
  // No transport option: Auto, as the settings give it.
  options.args = {"--extended-vyx-endpoints", endpoints.dump(), "--disable-quic-probe",
                  connection_uri("quic.example.test", 4172, "desk-1", KnownSecrets::auth_token)};
  options.scenario =
      nlohmann::json{{"sessions", {{{"id", "desk-1"}}}},
                     {"outcomes",
                      {{{"operation", "vyx_client_connect_async"},
                        {"error", {{"domain", "connection"}, {"code", 1}, {"message", "connection refused"}}}}}}};
  auto viewer = start_viewer("endpoints", std::move(options));
  ASSERT_EQ(viewer->harness().wait_for_streaming(""), "success");
  ASSERT_TRUE(wait_for_drawn_desktop());
  EXPECT_TRUE(viewer->screenshot("drawn-desktop"));
  const auto calls = viewer->calls();

  // One probe of the two usable endpoints, in their order, bounded by 5000.
  const auto probes = calls_of(calls, "vyx_probe_endpoints_async");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0]["arguments"]["endpoints"], "[quic.example.test:4172/quic, tcp.example.test:8443/websocket]");
  EXPECT_EQ(probes[0]["arguments"]["n_endpoints"], "2");
  EXPECT_EQ(probes[0]["arguments"]["timeout_ms"], "5000");
  EXPECT_TRUE(calls_of(calls, "vyx_client_probe_server_async").empty());

  // Two clients: QUIC with its port and its TCP port as the web port, then TCP with its port for
  // both; the construct properties the settings and command line give.
  const auto clients = calls_of(calls, "vyx_client_constructed");
  ASSERT_EQ(clients.size(), 2u);
  const struct {
    const char* host;
    const char* port;
    const char* web_port;
    const char* transport;
  } expected[] = {{"quic.example.test", "4172", "443", "1"}, {"tcp.example.test", "8443", "8443", "0"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& a = clients[i]["arguments"];
    EXPECT_EQ(a["name"], "VYX Client") << i;
    EXPECT_EQ(a["host"], expected[i].host) << i;
    EXPECT_EQ(a["port"], expected[i].port) << i;
    EXPECT_EQ(a["web-port"], expected[i].web_port) << i;
    EXPECT_EQ(a["transport-type"], expected[i].transport) << i;
    EXPECT_EQ(a["enable-unreliable-input"], "false") << i;
    EXPECT_EQ(a["enable-enhanced-avsync"], "false") << i;
    EXPECT_EQ(a["extensions-load-policy"], "0") << i;
    EXPECT_EQ(a["log-quic-stats-period-ms"], "60000") << i;
    EXPECT_EQ(a["connection-failure-retry-attempts"], "10") << i;
    EXPECT_EQ(a["connection-block-retry-attempts"], "0") << i;
    EXPECT_EQ(a["web-url-path"], nullptr) << i;
    EXPECT_EQ(a["kqt-alpn-versions"], nullptr) << i;
  }
  // The channel options on each new client, in their order, before it connects.
  for (std::size_t i = 0; i < 2; ++i) {
    auto options_applied =
        operations_between(calls, i, "vyx_audio_set_buffer_time", "vyx_display_request_configuration");
    std::erase(options_applied, "vyx_display_mapper_map");
    EXPECT_THAT(
        options_applied,
        ElementsAre("vyx_audio_set_buffer_time", "vyx_audio_set_avsync_buffer_time", "vyx_audio_set_frame_length",
                    "vyx_audio_set_playback_channels", "vyx_display_set_render_config", "vyx_display_set_quality",
                    "vyx_display_set_enable_qu", "vyx_display_set_enable_yuv444",
                    "vyx_display_set_enable_hardware_decoder", "vyx_display_set_enabled_codecs",
                    "vyx_display_set_lossless_colorspace", "vyx_display_set_adaptive_resolution",
                    "vyx_keyboard_set_grab_all_keys", "vyx_keyboard_set_map_control_alt_end_to_sas",
                    "vyx_webcam_set_target_bitrate", "vyx_printer_set_enable_printer_redirection",
                    "vyx_timezone_set_enable_timezone_redirection"))
        << "client " << i;
  }
  // Each attempt presents its endpoint's gateway token (blanked in the log), or none.
  const auto connects = calls_of(calls, "vyx_client_connect_async");
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(connects[0]["arguments"]["gateway_token"], "<blanked>");
  EXPECT_EQ(connects[0]["error"], "connection refused");
  EXPECT_EQ(connects[1]["arguments"]["gateway_token"], nullptr);
  EXPECT_EQ(connects[1]["error"], nullptr);
  for (const auto& connect : connects) EXPECT_EQ(connect["arguments"]["target"], "desk-1");

  // The log: the invalid endpoint and the one without a TCP port dropped, the gateway token
  // redacted, the two attempts.
  EXPECT_TRUE(viewer->log_has("Found VyxEndpoint not valid (transport 'quic')"));
  EXPECT_THAT(viewer->log_text(), HasSubstr("gateway_auth_token: Some(<redacted>)"));
  EXPECT_THAT(viewer->log_text(), HasSubstr("noport.example.test:4173"));
  EXPECT_THAT(
      viewer->log_text(),
      HasSubstr("Attempting to establish connection via 'TransportType::Quic' to endpoint quic.example.test:4172"));
  EXPECT_THAT(viewer->log_text(),
              HasSubstr("Connection established via 'TransportType::Websocket' to endpoint tcp.example.test:8443"));

  // One "Streaming" success line, then the three start-up metrics, and nothing else.
  ASSERT_TRUE(viewer->harness().wait_for(
      [](const StatusLine& line) { return line.envelope.payload.find("OpTime") != std::string::npos; }));
  const auto& lines = viewer->harness().output_lines();
  ASSERT_EQ(lines.size(), 4u) << viewer->output_text();
  EXPECT_EQ(lines[0], std::string(kStatusPrefix) +
                          R"({"version":"1.0","message_type":"Streaming","payload":"{\"status\":\"success\"}"})");
  EXPECT_EQ(
      lines[1],
      std::string(kStatusPrefix) +
          R"({"version":"1.0","message_type":"Metric","payload":"{\"operation\":\"SSIG\",\"metric_name\":\"Fault\",\"metric_value\":\"0\",\"dimensions\":{\"Operation\":\"Ssig\"}}"})");
  EXPECT_EQ(
      lines[2],
      std::string(kStatusPrefix) +
          R"({"version":"1.0","message_type":"Metric","payload":"{\"operation\":\"SSIG\",\"metric_name\":\"Error\",\"metric_value\":\"0\",\"dimensions\":{\"Operation\":\"Ssig\"}}"})");
  EXPECT_TRUE(std::regex_match(
      lines[3],
      std::regex(
          R"(streaming-process-msg:\{"version":"1\.0","message_type":"Metric","payload":"\{\\"operation\\":\\"SSIG\\",\\"metric_name\\":\\"OpTime\\",\\"metric_value\\":\\"[0-9]+\\",\\"dimensions\\":\{\\"Operation\\":\\"Ssig\\"\}\}"\})")))
      << lines[3];

  // The session ends normally: back on the form with prompting on, no further line; the user
  // closes the window and the viewer ends.
  int status = -1;
  viewer->harness().ctl({"lose-connection", "reason=1"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(viewer->log_has("Unbinding client"));
  viewer->keep_call_log();
  EXPECT_TRUE(viewer->close_windows());
  EXPECT_EQ(viewer->harness().wait_for_exit(kRoadWait), 0);
  EXPECT_EQ(viewer->harness().output_lines().size(), 4u) << viewer->output_text();
  expect_no_secret({viewer.get()});
}

// Waits until the stand-in holds a call of `operation`; its id.
std::optional<std::uint64_t> wait_for_held(ViewerRun& viewer, const std::string& operation) {
  std::optional<std::uint64_t> id;
  corvanes::testing::run_until(
      [&] {
        for (const auto& call : viewer.calls(operation))
          if (call.value("state", "") == "held") id = call["id"].get<std::uint64_t>();
        return id.has_value();
      },
      kRoadWait);
  return id;
}

// Road 2, first half: the QUIC probe fails, the viewer falls back to WebSocket and probes and
// tries only the "TCP" endpoints.
TEST_F(ConnectRoads, AFailedQuicProbeFallsBackToTheTcpEndpointsOnly) {
  auto quic = endpoint("QUIC", "4172", "quic.example.test");
  quic["tcp_port"] = "443";
  quic["tcp_hostname"] = "tcp.example.test";
  auto tcp = endpoint("TCP", "8443", "tcp.example.test");
  tcp["gateway_auth_token"] = KnownSecrets::gateway_token;
  RoadOptions options;
  options.args = {"--extended-vyx-endpoints", nlohmann::json{quic, tcp}.dump(),
                  connection_uri("quic.example.test", 4172, "desk-1", KnownSecrets::auth_token)};
  options.scenario =
      nlohmann::json{{"sessions", {{{"id", "desk-1"}}}},
                     {"outcomes",
                      {{{"operation", "vyx_client_probe_server_async"},
                        {"error", {{"domain", "connection"}, {"code", 2}, {"message", "no QUIC answer"}}}}}}};
  auto viewer = start_viewer("quic-fallback", std::move(options));
  ASSERT_EQ(viewer->harness().wait_for_streaming(""), "success");
  const auto calls = viewer->calls();
  const auto probe = calls_of(calls, "vyx_client_probe_server_async");
  ASSERT_EQ(probe.size(), 1u);
  EXPECT_EQ(probe[0]["arguments"]["host"], "quic.example.test");
  EXPECT_EQ(probe[0]["arguments"]["port"], "4172");
  EXPECT_EQ(probe[0]["arguments"]["timeout_ms"], "1000");
  EXPECT_TRUE(viewer->log_has("Probe failed: no QUIC answer. Falling back to WebSocket"));
  const auto probes = calls_of(calls, "vyx_probe_endpoints_async");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0]["arguments"]["endpoints"], "[tcp.example.test:8443/websocket]");
  const auto clients = calls_of(calls, "vyx_client_constructed");
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0]["arguments"]["host"], "tcp.example.test");
  EXPECT_EQ(clients[0]["arguments"]["transport-type"], "0");
  const auto connects = calls_of(calls, "vyx_client_connect_async");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0]["arguments"]["gateway_token"], "<blanked>");
  EXPECT_TRUE(viewer->screenshot("streaming"));

  // The endpoint's gateway token armed the reconnection; a normal end closes the window instead.
  viewer->keep_call_log();
  viewer->harness().ctl({"lose-connection", "reason=1"});
  EXPECT_EQ(viewer->harness().wait_for_exit(kRoadWait), 0);
  EXPECT_THAT(viewer->log_text(),
              HasSubstr("Disconnection reason is 'DisconnectionReason::Normal', aborting reconnection process"));
  expect_no_secret({viewer.get()});
}

// Road 2, second half: the QUIC probe answers, so only "QUIC" endpoints count; a list of "TCP"
// endpoints leaves none, and the window closes.
TEST_F(ConnectRoads, AReachableQuicProbeWithOnlyTcpEndpointsClosesTheWindow) {
  auto tcp = endpoint("TCP", "8443", "tcp.example.test");
  tcp["gateway_auth_token"] = KnownSecrets::gateway_token;
  RoadOptions options;
  options.args = {"--extended-vyx-endpoints", nlohmann::json{tcp, endpoint("TCP", "443", "tcp2.example.test")}.dump(),
                  connection_uri("quic.example.test", 4172, "desk-1", KnownSecrets::auth_token)};
  options.scenario = nlohmann::json{{"sessions", {{{"id", "desk-1"}}}}};
  auto viewer = start_viewer("quic-no-endpoints", std::move(options));
  ASSERT_TRUE(viewer->log_has("Failed to connect. No endpoints available."));
  EXPECT_EQ(viewer->harness().wait_for_exit(kRoadWait), 0);
  EXPECT_TRUE(viewer->windows().empty());
  const std::string log = viewer->log_text();
  EXPECT_THAT(log, Not(HasSubstr("Probe failed")));
  EXPECT_THAT(log, Not(HasSubstr("Attempting to establish connection")));
  EXPECT_LT(log.find("Failed to connect. No endpoints available."), log.find("Destroying client window..."));
  EXPECT_TRUE(viewer->harness().output_lines().empty()) << viewer->output_text();
  expect_no_secret({viewer.get()});
}

// Road 3: a failure without prompting reports the client's disconnection reason exactly once,
// whether the client reports Disconnected before the failure, after it or not at all; the window
// goes and the viewer ends with status 0.
TEST_F(ConnectRoads, AFailureWithoutPromptingReportsTheReasonOnceAndEnds) {
  enum class Disconnected { never, before, after };
  for (Disconnected when : {Disconnected::never, Disconnected::before, Disconnected::after}) {
    const std::string name = when == Disconnected::never    ? "no-prompt"
                             : when == Disconnected::before ? "no-prompt-disconnected-before"
                                                            : "no-prompt-disconnected-after";
    RoadOptions options;
    options.args = {"--disable-prompt-reconnect",
                    "--transport",
                    "websocket",
                    "--extension-data",
                    KnownSecrets::extension_data,
                    connection_uri("desk.example.test", 8443, "desk-1", KnownSecrets::auth_token)};
    options.scenario = nlohmann::json{
        {"sessions", {{{"id", "desk-1"}}}},
        {"outcomes",
         {{{"operation", "vyx_client_connect_async"},
           {"hold", true},
           {"error", {{"domain", "authentication"}, {"code", 0}, {"message", "authorization denied"}}}}}}};
    auto viewer = start_viewer(name, std::move(options));
    auto held = wait_for_held(*viewer, "vyx_client_connect_async");
    ASSERT_TRUE(held) << name;
    EXPECT_TRUE(viewer->screenshot("connecting"));
    viewer->harness().ctl({"set", "object=client", "property=disconnection-reason", "value=6"});
    viewer->keep_call_log();
    const std::string release = nlohmann::json{{"op", "release"}, {"call", *held}}.dump() + "\n";
    const std::string disconnected = nlohmann::json{{"op", "status"}, {"status", 5}}.dump() + "\n";
    // The commands sent at once run in one go: the stand-in reports the Disconnected status
    // before or after it completes the failed connection (within the release), in the same turn
    // of the viewer's main loop.
    if (when == Disconnected::before) viewer->harness().ctl({"--at-once", "-"}, nullptr, disconnected + release);
    if (when == Disconnected::after) viewer->harness().ctl({"--at-once", "-"}, nullptr, release + disconnected);
    if (when == Disconnected::never) viewer->harness().ctl({"--at-once", "-"}, nullptr, release);
    EXPECT_EQ(viewer->harness().wait_for_exit(kRoadWait), 0) << name;
    EXPECT_TRUE(viewer->windows().empty()) << name;
    EXPECT_THAT(
        viewer->harness().output_lines(),
        ElementsAre(std::string(kStatusPrefix) +
                    R"({"version":"1.0","message_type":"CorvaneDisconnected","payload":"AuthorizationDenied"})"))
        << name;
    expect_no_secret({viewer.get()});
  }
}

// Road 3 within a session: without prompting and without automatic reconnection, a session that
// ends reports its reason once, whichever of the window and the session widget sees it first.
TEST_F(ConnectRoads, ASessionEndingWithoutPromptingReportsTheReasonOnce) {
  RoadOptions options;
  options.args = {"--disable-prompt-reconnect", "--transport", "websocket",
                  connection_uri("desk.example.test", 8443, "desk-1", KnownSecrets::auth_token)};
  options.scenario = nlohmann::json{{"sessions", {{{"id", "desk-1"}}}}};
  auto viewer = start_viewer("no-prompt-in-session", std::move(options));
  ASSERT_EQ(viewer->harness().wait_for_streaming(""), "success");
  ASSERT_TRUE(viewer->log_has("Token refresher disabled"));
  viewer->keep_call_log();
  viewer->harness().ctl({"lose-connection", "reason=6"});
  EXPECT_EQ(viewer->harness().wait_for_exit(kRoadWait), 0);
  EXPECT_TRUE(viewer->windows().empty());
  const auto& lines = viewer->harness().output_lines();
  ASSERT_EQ(lines.size(), 5u) << viewer->output_text();
  EXPECT_EQ(lines[4], std::string(kStatusPrefix) +
                          R"({"version":"1.0","message_type":"CorvaneDisconnected","payload":"AuthorizationDenied"})");
  expect_no_secret({viewer.get()});
}

// The server's reconnection policy: enabled, the known reconnection token, a timeout of 10 (so
// 10 / 5 + 1 = 3 attempts).
std::string reconnect_info() {
  return nlohmann::json{{"reconnectInfo",
                         {{"reconnectEnabled", true},
                          {"reconnectToken", KnownSecrets::reconnection_token},
                          {"reconnectTimeoutConnectionViewer", 10}}}}
      .dump();
}

// A viewer connected to desk-1 over WebSocket with a gateway token and the server's policy.
RoadOptions reconnecting_session() {
  RoadOptions options;
  options.args = {"--transport", "websocket", "--extension-data", KnownSecrets::gateway_token,
                  connection_uri("desk.example.test", 8443, "desk-1", KnownSecrets::auth_token)};
  options.scenario = nlohmann::json{{"sessions", {{{"id", "desk-1"}}}}, {"extension-data", reconnect_info()}};
  return options;
}

// The time of a log line (its leading ISO 8601 stamp) in microseconds; -1 when unreadable.
gint64 log_time(const std::string& log, const std::string& text) {
  const auto at = log.find(text);
  if (at == std::string::npos) return -1;
  const auto start = log.rfind('\n', at);
  const std::string line = log.substr(start == std::string::npos ? 0 : start + 1, 32);
  glib::Unique<GDateTime> time(g_date_time_new_from_iso8601(line.substr(0, line.find(' ')).c_str(), nullptr));
  return time ? g_date_time_to_unix(time.get()) * G_USEC_PER_SEC + g_date_time_get_microsecond(time.get()) : -1;
}

std::size_t lines_of_type(const ViewerHarness& viewer, protocol::CorvaneMessageType type) {
  std::size_t n = 0;
  for (const auto& line : viewer.status_lines()) n += line.type == type;
  return n;
}

// The reasons of the viewer's "CorvaneDisconnected" lines, in order.
std::vector<std::string> disconnection_reasons(const ViewerHarness& viewer) {
  std::vector<std::string> reasons;
  for (const auto& line : viewer.status_lines())
    if (line.type == protocol::CorvaneMessageType::CorvaneDisconnected) reasons.push_back(line.envelope.payload);
  return reasons;
}

// Road 4: a transport loss with the server's policy armed reconnects the same client: the first
// attempt finds no host, the 5-second pause follows once, the second attempt succeeds; no second
// "Streaming" line.
TEST_F(ConnectRoads, ATransportLossReconnectsTheSameClientAfterOnePause) {
  auto viewer = start_viewer("reconnection", reconnecting_session());
  ASSERT_EQ(viewer->harness().wait_for_streaming(""), "success");
  ASSERT_TRUE(viewer->log_has("Reconnection available with max reconnection wait count 3"));
  // A fresh gateway token reaches the client before the loss.
  viewer->harness().ctl({"token-rotation", "provider=gateway-token-provider", "interval-ms=10"});
  ASSERT_TRUE(corvanes::testing::run_until(
      [&] {
        return !calls_of(viewer->calls("vyx_client_set_extension_data"), "vyx_client_set_extension_data").empty();
      },
      kRoadWait));
  viewer->harness().ctl({"token-rotation", "provider=gateway-token-provider", "interval-ms=0"});

  viewer->harness().ctl(
      {"--json",
       R"({"op":"queue","operation":"vyx_client_connect_async","error":{"domain":"connection","code":0,"message":"host not found"}})"});
  viewer->harness().ctl({"lose-connection", "reason=4"});
  ASSERT_TRUE(viewer->log_has("Reconnection attempt: 2/3", kRoadWait + std::chrono::seconds(5)));
  ASSERT_TRUE(
      corvanes::testing::run_until([&] { return viewer->log_count("Connection established via") == 2; }, kRoadWait));
  EXPECT_TRUE(wait_for_drawn_desktop());
  EXPECT_TRUE(viewer->screenshot("reconnected"));

  const std::string log = viewer->log_text();
  EXPECT_EQ(viewer->log_count("Reconnection attempt: 1/3"), 1u);
  EXPECT_EQ(viewer->log_count("Reconnection attempt: 2/3"), 1u);
  EXPECT_EQ(viewer->log_count("Reconnection attempt: 3/3"), 0u);
  EXPECT_EQ(viewer->log_count("Received error 'host not found', retrying reconnection attempt in 5 seconds"), 1u);
  // The pause: the second attempt comes no sooner than 5 seconds after the first failed.
  const gint64 failed = log_time(log, "Received error 'host not found'");
  const gint64 second = log_time(log, "Reconnection attempt: 2/3");
  ASSERT_GT(failed, 0);
  EXPECT_GE(second - failed, 5 * G_USEC_PER_SEC - 50000) << log;

  const auto calls = viewer->calls();
  // The same client: built once, connected three times for the same session, each time with a
  // gateway token.
  EXPECT_EQ(calls_of(calls, "vyx_client_constructed").size(), 1u);
  const auto connects = calls_of(calls, "vyx_client_connect_async");
  ASSERT_EQ(connects.size(), 3u);
  for (const auto& connect : connects) {
    EXPECT_EQ(connect["arguments"]["target"], "desk-1");
    EXPECT_EQ(connect["arguments"]["gateway_token"], "<blanked>");
  }
  EXPECT_EQ(connects[1]["error"], "host not found");
  // The reconnection presented the refreshed gateway token: the client's extension data was set
  // before it, and the token providers are rebuilt with the reconnection token once reconnected.
  const auto refreshed = calls_of(calls, "vyx_client_set_extension_data");
  ASSERT_FALSE(refreshed.empty());
  EXPECT_LT(refreshed.front()["id"].get<std::uint64_t>(), connects[1]["id"].get<std::uint64_t>());
  EXPECT_EQ(calls_of(calls, "vyx_reconnection_token_provider_set_client").size(), 2u);
  EXPECT_EQ(lines_of_type(viewer->harness(), protocol::CorvaneMessageType::Streaming), 1u);
  EXPECT_EQ(lines_of_type(viewer->harness(), protocol::CorvaneMessageType::CorvaneDisconnected), 0u);

  // A normal end of the session closes the window at once, and the client program hears it.
  viewer->keep_call_log();
  viewer->harness().ctl({"lose-connection", "reason=1"});
  EXPECT_EQ(viewer->harness().wait_for_exit(kRoadWait), 0);
  EXPECT_THAT(disconnection_reasons(viewer->harness()), ElementsAre("Normal"));
  expect_no_secret({viewer.get()});
}

// Road 4 at its very start: a session evicted as soon as it reports itself connected finds its
// set-up done (the token refresher, no server extension data, so the opening authentication token
// as the reconnection token with the count 240), so its end is that of an armed session: an
// eviction gives up the reconnection and closes the window after its one disconnection line. The
// time to the first frame given while it connected is the one reported.
TEST_F(ConnectRoads, AnEvictionRightAfterTheConnectedStatusFindsTheSessionSetUp) {
  auto tcp = endpoint("TCP", "8443", "desk.example.test");
  tcp["gateway_auth_token"] = KnownSecrets::gateway_token;
  const struct {
    const char* name;
    nlohmann::json timeline;  // the eviction on the scenario's timeline, or none: by the control socket
  } cases[] = {
      {"evicted-on-the-timeline", nlohmann::json::array({{{"at-ms", 0}, {"op", "lose-connection"}, {"reason", 10}}})},
      {"evicted-by-the-control", nlohmann::json::array()},
  };
  for (const auto& c : cases) {
    RoadOptions options;
    options.args = {"--disable-prompt-reconnect",
                    "--transport",
                    "websocket",
                    "--extended-vyx-endpoints",
                    nlohmann::json::array({tcp}).dump(),
                    connection_uri("desk.example.test", 8443, "desk-1", KnownSecrets::auth_token)};
    options.scenario = nlohmann::json{{"sessions", {{{"id", "desk-1"}}}},
                                      {"timeline", c.timeline},
                                      {"outcomes", {{{"operation", "vyx_client_connect_async"}, {"hold", true}}}}};
    auto viewer = start_viewer(c.name, std::move(options));
    auto held = wait_for_held(*viewer, "vyx_client_connect_async");
    ASSERT_TRUE(held) << c.name;
    std::string commands = nlohmann::json{{"op", "stats"}, {"time-to-first-frame", 4321}}.dump() + "\n" +
                           nlohmann::json{{"op", "release"}, {"call", *held}}.dump() + "\n";
    // The release completes the connection within its command (the Connected status and the
    // viewer's completion), and the eviction sent at once with it follows in the same turn of the
    // viewer's main loop, before anything the viewer left for a later turn.
    if (c.timeline.empty()) commands += nlohmann::json{{"op", "lose-connection"}, {"reason", 10}}.dump() + "\n";
    viewer->keep_call_log();
    viewer->harness().ctl({"--at-once", "-"}, nullptr, commands);
    EXPECT_EQ(viewer->harness().wait_for_exit(kRoadWait), 0) << c.name;
    EXPECT_TRUE(viewer->windows().empty()) << c.name;

    const std::string log = viewer->log_text();
    for (const char* text : {"Connection established via 'TransportType::Websocket' to endpoint desk.example.test:8443",
                             "Initializing token refresher", "Server extension data is null or empty",
                             "Reconnection available with max reconnection wait count 240",
                             "Disconnection reason is 'DisconnectionReason::Evicted', aborting reconnection process",
                             "Reconnection failed. Destroying the window..."})
      EXPECT_THAT(log, HasSubstr(text)) << c.name;
    EXPECT_THAT(log, Not(HasSubstr("Connection configured to not prompt for reconnection"))) << c.name;
    // The start, its three metrics with the given time, and the eviction.
    const auto& lines = viewer->harness().output_lines();
    ASSERT_EQ(lines.size(), 5u) << c.name << "\n" << viewer->output_text();
    EXPECT_EQ(lines[0], std::string(kStatusPrefix) +
                            R"({"version":"1.0","message_type":"Streaming","payload":"{\"status\":\"success\"}"})")
        << c.name;
    EXPECT_EQ(
        lines[3],
        std::string(kStatusPrefix) +
            R"({"version":"1.0","message_type":"Metric","payload":"{\"operation\":\"SSIG\",\"metric_name\":\"OpTime\",\"metric_value\":\"4321\",\"dimensions\":{\"Operation\":\"Ssig\"}}"})")
        << c.name;
    EXPECT_EQ(lines[4], std::string(kStatusPrefix) +
                            R"({"version":"1.0","message_type":"CorvaneDisconnected","payload":"Evicted"})")
        << c.name;
    expect_no_secret({viewer.get()});
  }
}

// Road 4, the other ends: an expired token or another reason than a transport error gives up at
// once: the window closes after the line the client program would have had without reconnection
// (the lost transport, or the other reason), and the viewer ends with status 0.
TEST_F(ConnectRoads, AnExpiredTokenOrAnotherReasonEndsTheSessionWithItsLine) {
  const struct {
    const char* name;
    std::vector<std::string> before;
    const char* reason;
    const char* logged;
    const char* line;
  } cases[] = {
      {"reconnection-token-expired",
       {"token-age", "provider=reconnection-token-provider", "seconds=1201"},
       "4",
       "Reconnection token expired, aborting reconnection process",
       "TransportError"},
      {"gateway-token-expired",
       {"token-age", "provider=gateway-token-provider", "seconds=1201"},
       "4",
       "Gateway token expired, aborting reconnection process",
       "TransportError"},
      {"generic-error",
       {},
       "2",
       "Disconnection reason is 'DisconnectionReason::GenericError', aborting reconnection process",
       "GenericError"},
  };
  for (const auto& c : cases) {
    auto viewer = start_viewer(c.name, reconnecting_session());
    ASSERT_EQ(viewer->harness().wait_for_streaming(""), "success") << c.name;
    ASSERT_TRUE(viewer->log_has("Reconnection available")) << c.name;
    if (!c.before.empty()) viewer->harness().ctl(c.before);
    viewer->keep_call_log();
    viewer->harness().ctl({"lose-connection", std::string("reason=") + c.reason});
    EXPECT_EQ(viewer->harness().wait_for_exit(kRoadWait), 0) << c.name;
    EXPECT_THAT(viewer->log_text(), HasSubstr(c.logged)) << c.name;
    EXPECT_EQ(viewer->log_count("Reconnection attempt:"), 0u) << c.name;
    EXPECT_THAT(viewer->log_text(), HasSubstr("Reconnection failed. Destroying the window...")) << c.name;
    EXPECT_THAT(disconnection_reasons(viewer->harness()), ElementsAre(c.line)) << c.name;
    expect_no_secret({viewer.get()});
  }
}

// Road 4, the user's end: a disconnect by the user passes through Disconnecting, which disarms the
// reconnection; with prompting the form comes back with the reason's text.
TEST_F(ConnectRoads, AUserDisconnectWithPromptingShowsTheFormWithTheReason) {
  auto options = reconnecting_session();
  options.accessible = true;
  auto viewer = start_viewer("user-disconnect", std::move(options));
  ASSERT_EQ(viewer->harness().wait_for_streaming(""), "success");
  ASSERT_TRUE(viewer->log_has("Reconnection available"));
  viewer->harness().ctl({"-"}, nullptr,
                        "{\"op\":\"status\",\"status\":4}\n{\"op\":\"lose-connection\",\"reason\":12}\n");
  EXPECT_TRUE(wait_for_shown_text("Connection was disconnected by the user from another client", kRoadWait));
  EXPECT_TRUE(viewer->screenshot("form-with-reason"));
  EXPECT_EQ(viewer->log_count("Reconnection attempt:"), 0u);
  EXPECT_FALSE(viewer->harness().wait_for_exit(std::chrono::milliseconds(0)));
  EXPECT_EQ(lines_of_type(viewer->harness(), protocol::CorvaneMessageType::CorvaneDisconnected), 0u);
  viewer->keep_call_log();
  EXPECT_TRUE(viewer->close_windows());
  EXPECT_EQ(viewer->harness().wait_for_exit(kRoadWait), 0);
  expect_no_secret({viewer.get()});
}

}  // namespace
}  // namespace corvanes::e2e::viewer
