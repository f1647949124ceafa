// The set-up of a session once connected, on the test display against the SDK stand-in: the
// steps in their order with their log lines and SDK calls, the custom channels and their echo,
// the gateway token refresher, the server's reconnection policy and the reconnection token, the
// printed-file hook, the token change handlers, and what a further set-up on the same client
// (a reconnection) rebuilds and what it connects only once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/standin.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/connection/vyx_connection_viewer_private.hpp"
#include "viewer/tests/support/viewer_window_test.hpp"
#include "vyx-standin/control.h"
#include "vyx/channel_name.hpp"
#include "vyx/client.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::connection {
namespace {
namespace session_setup_test {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::RecordedCall;
using corvanes::testing::run_until;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using viewer::testing::LogRecord;

using testing::config_without_proxy;
using testing::kDomain;
// Module path that lines() and all_lines() filter on, so records of the same log domain from other
// modules don't disturb the exact comparisons.
constexpr const char* kRoad = testing::kViewerLog;
constexpr const char kRegister[] = "vyx_client_register_custom_channel";
constexpr const char kSend[] = "vyx_client_send_custom_channel_message";
constexpr const char kGatewayNew[] = "vyx_gateway_token_provider_new";
constexpr const char kReconnectionSetClient[] = "vyx_reconnection_token_provider_set_client";
constexpr const char kSetExtensionData[] = "vyx_client_set_extension_data";
// The three tokens differ in text so that a test can tell which one ended up in a field, and so
// that expect_no_secret_logged() can search the log for each of them.
constexpr const char kGatewaySecret[] = "gw-secret-1";
constexpr const char kOpeningToken[] = "opening-secret";
constexpr const char kReconnectToken[] = "reconnect-secret";

// The server's policy: enabled, the token kReconnectToken, the time-out `timeout` (JSON text;
// absent when empty).
std::string policy(const std::string& timeout = "600") {
  // The object stays open after the token's closing quote so that the time-out can follow.
  // `policy("4")` ends in
  // `"reconnectToken":"reconnect-secret","reconnectTimeoutConnectionViewer":4}}`.
  std::string text =
      std::string(R"({"reconnectInfo":{"reconnectEnabled":true,"reconnectToken":")") + kReconnectToken + "\"";
  // The time-out goes in as raw JSON, not as a quoted value, so a caller chooses its type: `600`
  // gives an integer, `600.5` a float and `"\"600\""` a string.
  if (!timeout.empty()) text += R"(,"reconnectTimeoutConnectionViewer":)" + timeout;
  return text + "}}";
}

// With `gateway_token` false the token stays unset rather than empty, which is what disables the
// token refresher. With `tcp_hostname` false the refresher has to fall back to `hostname`, while
// `tcp_port` stays set.
config::VyxEndpoint quic_endpoint(bool gateway_token = true, bool tcp_hostname = true) {
  config::VyxEndpoint e;
  e.transport = "QUIC";
  e.port = "4433";
  e.hostname = "q.example";
  if (gateway_token) e.gateway_auth_token = corvanes::SecretText(kGatewaySecret);
  e.tcp_port = "8443";
  if (tcp_hostname) e.tcp_hostname = "tcp.example";
  e.ip_version = "IPv4";
  e.gateway_type = "NLB";
  return e;
}

// Carries no tcp_port and no tcp_hostname, unlike the QUIC endpoint, so a host or port the
// refresher gets here must come from elsewhere.
config::VyxEndpoint tcp_endpoint() {
  config::VyxEndpoint e;
  e.transport = "TCP";
  e.port = "443";
  e.hostname = "t.example";
  e.gateway_auth_token = corvanes::SecretText(kGatewaySecret);
  e.ip_version = "IPv4";
  e.gateway_type = "NLB";
  return e;
}

// Keeps an unset secret (nullopt) apart from one that is set but empty (""). The policy table
// relies on this: a missing token and an empty token leave different values in the configuration.
std::optional<std::string> text_of(const std::optional<corvanes::SecretText>& secret) {
  return secret ? std::optional<std::string>(std::string(secret->as_str())) : std::nullopt;
}

// Most tests call set_config(), then attach_client(), then set_up(), and read the result from the
// log, the recorded SDK calls and the widget's private state. set_up() enters the set-up directly,
// without connecting; the first test alone takes the whole way through connect_to_target().
class SessionSetupTest : public testing::ViewerWindowTest {
 protected:
  // Dereferences the viewer's configuration, so it may be called only after set_config(). Fetch it
  // anew after a further set_config(), which installs another object.
  config::ConnectionConfig& config() { return *viewer()->config(); }

  // A configuration with no proxy (no keyring look-up), the opening token and `edit` applied.
  void set_config(const std::function<void(config::ConnectionConfig::Fields&)>& edit = {}) {
    // The local variable hides the member function config() for the rest of this method.
    auto config = config_without_proxy();
    config->fields.session_id = "session-1";
    config->fields.auth_token = corvanes::SecretText(kOpeningToken);
    // `edit` runs last, so it can override the session id and the opening token as well as add
    // fields.
    if (edit) edit(config->fields);
    viewer()->set_config(std::move(config));
  }

  // A connected client of the stand-in attached to the widget, with the server's extension data
  // `data` (none when absent).
  vyx::Client attach_client(const std::optional<std::string>& data = std::nullopt) {
    // The web port matters beyond the connection: the refresher's expected port 8443 also holds
    // for a TCP endpoint that names no such port itself.
    vyx::Client client = vyx::Client::builder()
                             .property("host", std::string_view("q.example"))
                             .port(4433)
                             .web_port(8443)
                             .transport_type(vyx::TransportType::Quic)
                             .build();
    // Status, session id and extension data are written before set_client(), so the widget meets
    // the client with these values already in place.
    set_status(client, 3);
    vyx_standin_set(client.raw(), "session-id", "session-1", nullptr);
    // An empty string is still written to the property; only nullopt leaves it untouched. The
    // table has one row for each case.
    if (data) vyx_standin_set(client.raw(), "server-extension-data", data->c_str(), nullptr);
    viewer()->set_client(client);
    return client;
  }

  // Needs an attached client for the SDK steps. It can be called repeatedly on the same client,
  // which is how the tests imitate a reconnection.
  void set_up(const config::VyxEndpoint& endpoint) { detail::on_connection_established(viewer(), endpoint); }

  // The messages of this test's records of the connection road at `level`, in order.
  std::vector<std::string> lines(GLogLevelFlags level) {
    std::vector<std::string> out;
    // Taking the records also removes them, so a later lines() or all_lines() in the same test
    // sees only what was logged since. Read one set-up through one of the two, not both.
    for (const auto& r : log().take(kDomain))
      if (r.level == level && r.module_path == kRoad) out.push_back(r.message);
    return out;
  }

  // The records of the road as "LEVEL message", in order.
  std::vector<std::string> all_lines() {
    std::vector<std::string> out;
    // Puts the level in front of the message, so one comparison checks the order across levels
    // too, which lines() cannot show.
    for (const auto& r : log().take(kDomain))
      if (r.module_path == kRoad) out.push_back(std::string(viewer::testing::level_name(r.level)) + " " + r.message);
    return out;
  }

  // "reconnectInfo" is no secret but the key of the policy object: finding it would mean that the
  // raw extension data was logged. It also covers the row with the unparsable text
  // `{reconnectInfo`, whose warning must not quote its input.
  void expect_no_secret_logged() {
    for (const auto& text : log().everything())
      for (const char* secret : {kGatewaySecret, kOpeningToken, kReconnectToken, "reconnectInfo", "gw-fresh"})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
};

// ---- The steps in order ---------------------------------------------------------------------------

TEST_F(SessionSetupTest, ASuccessfulRoadRunsTheStepsInOrder) {
  // Must agree field by field with the JSON below: the test later compares the endpoint kept in
  // the configuration with this one.
  const config::VyxEndpoint endpoint = quic_endpoint();
  const std::string endpoints_json =
      std::string(R"([{"transport":"QUIC","port":"4433","hostname":"q.example","gateway_auth_token":")") +
      kGatewaySecret + R"(","tcp_port":"8443","tcp_hostname":"tcp.example","ip_version":"IPv4","gateway_type":"NLB"}])";
  // The double comma yields an empty piece between two valid names. It has to give a warning
  // without stopping the registration of `ns::b`.
  set_config([&](auto& f) {
    f.custom_channels = "ns::a,,ns::b";
    f.extended_vyx_endpoints = corvanes::SecretText(endpoints_json);
    f.transport_selection = vyx::TransportSelection::Quic;
  });
  // Every client the road attaches receives the server's policy once it connects.
  const std::string data = policy("600");
  // connect_to_target() makes its own client, so attach_client() cannot supply the policy here.
  // The handler catches the client as it is attached and hands it the data; the check for a client
  // covers the notification sent when the property is cleared.
  glib::connect(viewer(), "notify::client", viewer(), [&](GParamSpec*) {
    if (auto client = viewer()->client()) vyx_standin_client_set_server_extension_data(client->raw(), data.c_str());
  });
  bool established = false;
  // The hook only raises the flag that run_until() waits for. The later drain() lets pending main
  // loop work finish before the log and the calls are read.
  viewer()->hooks().connection_established = [&](VyxConnectionViewer*, const config::VyxEndpoint&) {
    established = true;
  };
  // Drops the records and calls made by the preparation, so that what follows belongs to this
  // connection attempt.
  log().take();
  vyx_standin_clear_calls();
  viewer()->connect_to_target(vyx::SessionTarget::new_("session-1", kOpeningToken));
  ASSERT_TRUE(run_until([&] { return established; }));
  drain();
  auto client = viewer()->client();
  ASSERT_TRUE(client);

  // The log of the set-up, from the connection on.
  auto records = all_lines();
  // Looks for the line by its prefix (`rfind` at position 0) and skips what the connecting phase
  // logged before it, which is not under test here.
  auto first = std::find_if(records.begin(), records.end(),
                            [](const std::string& r) { return r.rfind("INFO Connection established", 0) == 0; });
  ASSERT_NE(first, records.end());
  // The time-out of 600 gives 121, which is 600 / 5 + 1. The policy table below has further
  // values.
  EXPECT_THAT(std::vector<std::string>(first, records.end()),
              ElementsAre("INFO Connection established via 'TransportType::Quic' to endpoint q.example:4433",
                          "DEBUG Registering custom channels", "INFO Registered custom channel 'ns::a'",
                          "WARNING Invalid custom channel name: ", "INFO Registered custom channel 'ns::b'",
                          "INFO Initializing token refresher",
                          "INFO Reconnection available with max reconnection wait count 121"));

  // The SDK calls of the set-up, in order, after the connection.
  std::vector<std::string> calls;
  bool connected = false;
  // A null operation name counts and indexes the calls of all operations together, which keeps
  // their relative order. Counting per operation would lose it.
  for (guint i = 0, n = vyx_standin_count_calls(nullptr); i < n; ++i) {
    RecordedCall call(vyx_standin_get_call(nullptr, i));
    const std::string op = vyx_standin_call_get_operation(call.get());
    if (op == "vyx_client_connect_async") connected = true;
    // Providers or registrations that preceded the connection would be left out; the sequence
    // compared below starts at the connect call.
    if (!connected) continue;
    // A missing argument turns into "-", so it appears as a readable mismatch in the comparison
    // instead of an access to an empty optional.
    if (op == kRegister) calls.push_back(op + " " + call.arg("name").value_or("-"));
    if (op == kGatewayNew)
      calls.push_back(op + " " + call.arg("host").value_or("-") + ":" + call.arg("port").value_or("-") + " " +
                      call.arg("session_id").value_or("-") + " " + call.arg("gateway_token").value_or("-"));
    if (op == kReconnectionSetClient) {
      // Compared as pointers, since the provider must be given this very client and not merely one
      // with the same properties.
      EXPECT_EQ(vyx_standin_call_get_argument_pointer(call.get(), "client"), client->raw());
      calls.push_back(op + " " + call.arg("token").value_or("-"));
    }
  }
  EXPECT_THAT(calls, ElementsAre(std::string(kRegister) + " ns::a", std::string(kRegister) + " ns::b",
                                 std::string(kGatewayNew) + " tcp.example:8443 session-1 <blanked>",
                                 std::string(kReconnectionSetClient) + " <blanked>"));
  EXPECT_TRUE(vyx_standin_client_is_channel_registered(client->raw(), "ns::a"));
  EXPECT_TRUE(vyx_standin_client_is_channel_registered(client->raw(), "ns::b"));

  // What the set-up keeps.
  ASSERT_TRUE(config().fields.connected_endpoint);
  EXPECT_EQ(*config().fields.connected_endpoint, endpoint);
  // The server's token has replaced the opening token, so a later reconnection built from the
  // configuration uses the new one.
  EXPECT_EQ(text_of(config().fields.auth_token), kReconnectToken);
  EXPECT_TRUE(viewer()->automatic_reconnection());
  EXPECT_EQ(priv().max_reconnection_count, 121);
  ASSERT_TRUE(priv().gateway_token_provider);
  EXPECT_EQ(text_of(priv().gateway_token_provider->token()), kGatewaySecret);
  ASSERT_TRUE(priv().reconnection_token_provider);
  EXPECT_EQ(text_of(priv().reconnection_token_provider->token()), kReconnectToken);
  // Two channels were registered, yet there is one handler: the echo is connected per client, not
  // per channel.
  EXPECT_EQ(handler_count(client->object(), "custom-channel-message-received"), 1u);
  EXPECT_EQ(handler_count(client->printer().object(), "file-printed"), 1u);
  expect_no_secret_logged();
}

// No set_config() here, so config() must not be called. The client does carry a valid policy; that
// reconnection still stays disarmed shows that the set-up stops before using it.
TEST_F(SessionSetupTest, WithoutAConfigurationOnlyTheConnectionLineAndThePrinterHookRemain) {
  auto client = attach_client(policy());
  vyx_standin_clear_calls();
  set_up(quic_endpoint());
  EXPECT_THAT(all_lines(),
              ElementsAre("INFO Connection established via 'TransportType::Quic' to endpoint q.example:4433",
                          "DEBUG Registering custom channels"));
  EXPECT_EQ(vyx_standin_count_calls(kRegister), 0u);
  EXPECT_EQ(vyx_standin_count_calls(kGatewayNew), 0u);
  EXPECT_FALSE(viewer()->automatic_reconnection());
  EXPECT_EQ(handler_count(client.printer().object(), "file-printed"), 1u);
}

// ---- The reconnection policy --------------------------------------------------------------------

struct PolicyRow {
  // Printed by SCOPED_TRACE, to tell which row of the table failed.
  const char* name;
  config::VyxEndpoint endpoint;
  // nullopt leaves the client's property unset, while "" sets it to an empty string. Both must
  // lead to the same result.
  std::optional<std::string> data;
  // The configuration's authentication token afterwards (none: unset).
  std::optional<std::string> auth_token;
  // Also the expected presence of the reconnection token provider, which exists exactly when
  // reconnection is armed.
  bool armed;
  // Expected max_reconnection_count after the set-up; 240 stands wherever no integer time-out was
  // read.
  std::int64_t count;
  // Expected records after the first two, which are the same in each row and are skipped by the
  // loop.
  std::vector<std::string> lines;
};

// The token has three outcomes: absent or empty data keeps the opening token, a usable policy
// replaces it, and data that is unusable or switches reconnection off clears it, so the opening
// token does not survive a bad policy. The counts fit time-out / 5 + 1 in integer division: 600
// gives 121, 4 and 0 give 1, -10 gives -1. A time-out given as text or float is ignored and leaves
// 240.
TEST_F(SessionSetupTest, TheServerPolicyDecidesTokenCountAndArming) {
  const std::string available = "INFO Reconnection available with max reconnection wait count ";
  const std::string refresher = "INFO Initializing token refresher";
  // Count and token are judged separately: "enabled without a token" still takes 121 from its
  // time-out although reconnection is not armed. In the empty token row the field ends up as "",
  // not unset, and that is not enough to arm it either.
  const std::vector<PolicyRow> rows = {
      {"no gateway token: the data is not even read",
       quic_endpoint(false),
       policy(),
       kOpeningToken,
       false,
       240,
       {"WARNING Token refresher disabled"}},
      {"no data: the opening token reconnects",
       quic_endpoint(),
       std::nullopt,
       kOpeningToken,
       true,
       240,
       {refresher, "INFO Server extension data is null or empty", available + "240"}},
      {"empty data",
       quic_endpoint(),
       "",
       kOpeningToken,
       true,
       240,
       {refresher, "INFO Server extension data is null or empty", available + "240"}},
      {"not JSON",
       quic_endpoint(),
       "{reconnectInfo",
       std::nullopt,
       false,
       240,
       {refresher, "WARNING Could not parse server extension data", "INFO Auto reconnect unavailable"}},
      {"an array",
       quic_endpoint(),
       "[]",
       std::nullopt,
       false,
       240,
       {refresher, "INFO Server extension data does not contain reconnect info", "INFO Auto reconnect unavailable"}},
      {"switched off",
       quic_endpoint(),
       R"({"reconnectInfo":{"reconnectEnabled":false,"reconnectToken":"x"}})",
       std::nullopt,
       false,
       240,
       {refresher, "INFO Auto reconnect has been disabled by policy", "INFO Auto reconnect unavailable"}},
      {"enabled without a token",
       quic_endpoint(),
       R"({"reconnectInfo":{"reconnectEnabled":true,"reconnectTimeoutConnectionViewer":600}})",
       std::nullopt,
       false,
       121,
       {refresher, "INFO Auto reconnect unavailable"}},
      {"enabled with an empty token",
       quic_endpoint(),
       R"({"reconnectInfo":{"reconnectEnabled":true,"reconnectToken":""}})",
       "",
       false,
       240,
       {refresher, "INFO Auto reconnect unavailable"}},
      // The SDK would take the token only up to its NUL byte.
      {"a token with a NUL byte",
       quic_endpoint(),
       R"({"reconnectInfo":{"reconnectEnabled":true,"reconnectToken":"ab\u0000cd"}})",
       std::nullopt,
       false,
       240,
       {refresher, "WARNING Server reconnection token contains a NUL byte, ignoring it",
        "INFO Auto reconnect unavailable"}},
      {"600", quic_endpoint(), policy("600"), kReconnectToken, true, 121, {refresher, available + "121"}},
      {"4", quic_endpoint(), policy("4"), kReconnectToken, true, 1, {refresher, available + "1"}},
      {"0", tcp_endpoint(), policy("0"), kReconnectToken, true, 1, {refresher, available + "1"}},
      {"the time-out as text",
       quic_endpoint(),
       policy("\"600\""),
       kReconnectToken,
       true,
       240,
       {refresher, available + "240"}},
      {"the time-out as a float",
       quic_endpoint(),
       policy("600.5"),
       kReconnectToken,
       true,
       240,
       {refresher, available + "240"}},
      {"-10", quic_endpoint(), policy("-10"), kReconnectToken, true, -1, {refresher, available + "-1"}},
  };
  for (const PolicyRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh configuration for each row, because the set-up overwrites or clears the
    // authentication token and the next row must start from the opening token again.
    set_config();
    attach_client(row.data);
    // Discards what attaching the client logged, so that the first two records are those of the
    // set-up.
    log().take();
    set_up(row.endpoint);
    auto records = all_lines();
    // Stops the test before `begin() + 2` could run past the end of a shorter list.
    ASSERT_GE(records.size(), 2u);
    // After the connection line and the channels' debug line.
    EXPECT_EQ(std::vector<std::string>(records.begin() + 2, records.end()), row.lines);
    EXPECT_EQ(text_of(config().fields.auth_token), row.auth_token);
    EXPECT_EQ(viewer()->automatic_reconnection(), row.armed);
    EXPECT_EQ(priv().max_reconnection_count, row.count);
    // The gateway provider depends on the endpoint's token alone; a refused or unreadable policy
    // does not remove it.
    EXPECT_EQ(priv().gateway_token_provider.has_value(), row.endpoint.gateway_auth_token.has_value());
    EXPECT_EQ(priv().reconnection_token_provider.has_value(), row.armed);
    ASSERT_TRUE(config().fields.connected_endpoint);
    EXPECT_EQ(*config().fields.connected_endpoint, row.endpoint);
    // Detaches the client, so the next row starts without one and attaches its own.
    viewer()->set_client(std::nullopt);
  }
  expect_no_secret_logged();
}

// The refresher needs a host and a port for its own requests. Where the QUIC endpoint names a TCP
// host, that one wins over the host the session is connected to.
TEST_F(SessionSetupTest, TheRefresherAsksTheTcpHostOfAQuicEndpointOrItsOwnHost) {
  const struct {
    const char* name;
    config::VyxEndpoint endpoint;
    const char* host;
  } rows[] = {
      {"QUIC with a TCP host", quic_endpoint(), "tcp.example"},
      // Without a TCP host the refresher would have none: it asks the endpoint's own host.
      {"QUIC without a TCP host", quic_endpoint(true, false), "q.example"},
      {"TCP", tcp_endpoint(), "t.example"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set_config();
    attach_client();
    // Forgets the calls of the previous row; otherwise last_call() could return an older
    // provider's call and hide that this row made none.
    vyx_standin_clear_calls();
    set_up(row.endpoint);
    RecordedCall call = corvanes::testing::last_call(kGatewayNew);
    ASSERT_TRUE(call);
    EXPECT_EQ(call.arg("host"), row.host);
    // In the TCP row the endpoint has port 443 and no tcp_port. The only 8443 that row sets is the
    // client's web port, so the endpoint's own port must not be used.
    EXPECT_EQ(call.arg("port"), "8443");
    EXPECT_EQ(call.arg("session_id"), "session-1");
    EXPECT_EQ(call.arg("gateway_token"), "<blanked>");
    viewer()->set_client(std::nullopt);
  }
}

// ---- Custom channels ---------------------------------------------------------------------------

TEST_F(SessionSetupTest, ChannelsAreRegisteredInTurnAndOnlyARegisteredOneBringsTheEcho) {
  // `script` queues a failure for the row's registration, `warnings` lists the expected messages
  // in the order of the pieces, and `echoes` is the number of echo handlers on the client, at most
  // one however many channels were accepted.
  const struct {
    const char* name;
    std::optional<std::string> channels;
    std::function<void()> script;
    std::vector<std::string> registered;
    std::vector<std::string> warnings;
    guint echoes;
  } rows[] = {
      {"an empty piece between two names",
       "ns::a,,ns::b",
       {},
       {"ns::a", "ns::b"},
       {"Invalid custom channel name: "},
       1},
      {"a failing registration only logs",
       "ns::a,ns::b",
       [] {
         // One queued error serves one call: `ns::a` takes it, and the registration of `ns::b`
         // that follows succeeds. That one success is enough to bring the echo.
         vyx_standin_queue_error(kRegister, vyx_protocol_error_quark(), VYX_PROTOCOL_ERROR_CHANNEL_REFUSED,
                                 "refused by policy");
       },
       {"ns::b"},
       {"Failed to register custom channel 'ns::a': refused by policy"},
       1},
      {"every registration failing: no echo",
       "ns::a",
       [] { vyx_standin_queue_error(kRegister, G_IO_ERROR, G_IO_ERROR_FAILED, "no"); },
       {},
       {"Failed to register custom channel 'ns::a': no"},
       0},
      {"only invalid names: no echo",
       "a,b::,",
       {},
       {},
       {"Invalid custom channel name: a", "Invalid custom channel name: b::", "Invalid custom channel name: "},
       0},
      {"no channels: no echo", std::nullopt, {}, {}, {}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // With nullopt the field stays unset and there is nothing to split, hence no warning. That
    // differs from an empty piece within a list: `a,b::,` splits into three pieces and warns three
    // times, the last time with an empty name.
    set_config([&](auto& f) { f.custom_channels = row.channels; });
    auto client = attach_client();
    // Runs after the client is attached and before the set-up, so the queued error is waiting when
    // the first channel is registered.
    if (row.script) row.script();
    log().take();
    set_up(tcp_endpoint());
    std::vector<std::string> registered;
    // Asks the client itself rather than the call records, since a refused registration is
    // recorded as a call too.
    for (const char* name : {"ns::a", "ns::b"})
      if (vyx_standin_client_is_channel_registered(client.raw(), name)) registered.push_back(name);
    EXPECT_EQ(registered, row.registered);
    EXPECT_EQ(lines(G_LOG_LEVEL_WARNING), row.warnings);
    EXPECT_EQ(handler_count(client.object(), "custom-channel-message-received"), row.echoes);
    viewer()->set_client(std::nullopt);
  }
}

// ---- Repeated set-ups on the same client -------------------------------------------------------

TEST_F(SessionSetupTest, RepeatedSetUpsOnOneClientEchoAndHookOnceButRegisterEveryTime) {
  set_config([](auto& f) { f.custom_channels = "ns::echo"; });
  auto client = attach_client(policy());
  // Registration and providers are per connection and must be repeated; signal handlers stay on
  // the client, so connecting them again would answer each message and announce each printed file
  // several times.
  for (int i = 0; i < 3; ++i) set_up(quic_endpoint());
  EXPECT_EQ(vyx_standin_count_calls(kRegister), 3u);
  EXPECT_EQ(vyx_standin_count_calls(kGatewayNew), 3u);
  EXPECT_EQ(handler_count(client.object(), "custom-channel-message-received"), 1u);
  EXPECT_EQ(handler_count(client.printer().object(), "file-printed"), 1u);
  // Only the last providers are kept.
  EXPECT_EQ(vyx_standin_live_count("VyxGatewayTokenProvider"), 1u);
  EXPECT_EQ(vyx_standin_live_count("VyxReconnectionTokenProvider"), 1u);

  // An injected message comes back unchanged on its channel, once.
  auto name = vyx::ChannelName::new_from_string("ns::echo");
  ASSERT_TRUE(name);
  // The NUL and the 0xff byte show that the echo treats the message as bytes, not as a C string or
  // UTF-8. The array has 12 bytes with its terminator, so `sizeof kMessage - 1` passes 11. A
  // string length would stop after `ping`.
  static const char kMessage[] = "ping\0\xff pong";
  glib::Unique<GBytes> message(g_bytes_new(kMessage, sizeof kMessage - 1));
  vyx_standin_clear_calls();
  vyx_standin_emit(client.raw(), "custom-channel-message-received", name->raw(), message.get());
  drain();
  // After three set-ups, one handler per set-up would have sent three replies here.
  ASSERT_EQ(vyx_standin_count_calls(kSend), 1u);
  RecordedCall sent = corvanes::testing::last_call(kSend);
  EXPECT_EQ(sent.arg("name"), "ns::echo");
  EXPECT_EQ(sent.arg("message"), "11 bytes: 70 69 6e 67 00 ff 20 70 6f 6e 67");
  EXPECT_EQ(vyx_standin_call_get_object(sent.get()), client.raw());

  // A printed file gives one notification.
  glib::Ref<GListModel> notifications = client.notification_store().model();
  // The difference is compared, not the absolute count, so notifications already in the store
  // don't matter.
  const guint before = g_list_model_get_n_items(notifications.get());
  glib::Unique<GBytes> document(g_bytes_new_static("%PDF", 4));
  vyx_standin_printer_print(client.printer().raw(), "doc.pdf", document.get());
  drain();
  EXPECT_EQ(g_list_model_get_n_items(notifications.get()), before + 1);

  // Attached again, the client loses the widget's handlers with its old bindings; the next set-up
  // connects them anew, again once.
  viewer()->set_client(client);
  EXPECT_EQ(handler_count(client.object(), "custom-channel-message-received"), 0u);
  EXPECT_EQ(handler_count(client.printer().object(), "file-printed"), 0u);
  set_up(quic_endpoint());
  set_up(quic_endpoint());
  EXPECT_EQ(handler_count(client.object(), "custom-channel-message-received"), 1u);
  EXPECT_EQ(handler_count(client.printer().object(), "file-printed"), 1u);

  // A new client gets its own, and the old one keeps none.
  auto other = attach_client(policy());
  set_up(quic_endpoint());
  EXPECT_EQ(handler_count(client.object(), "custom-channel-message-received"), 0u);
  EXPECT_EQ(handler_count(client.printer().object(), "file-printed"), 0u);
  EXPECT_EQ(handler_count(other.object(), "custom-channel-message-received"), 1u);
  EXPECT_EQ(handler_count(other.printer().object(), "file-printed"), 1u);
}

// The local `client` and `notifications` keep the printer and the model alive beyond the widget,
// so the signal can still be emitted and its effect counted after the widget is gone.
TEST_F(SessionSetupTest, APrintedFileReachesTheNoticeOnlyWhileTheWidgetLives) {
  set_config();
  auto client = attach_client();
  set_up(tcp_endpoint());
  glib::Ref<GListModel> notifications = client.notification_store().model();
  // A name the SDK does not give reads as "".
  vyx_standin_emit(client.printer().raw(), "file-printed", static_cast<const char*>(nullptr));
  drain();
  ASSERT_EQ(g_list_model_get_n_items(notifications.get()), 1u);
  // Two blanks in the text: the empty name stands between them.
  EXPECT_TRUE(log().find(kDomain, "Print file  is ready."));

  // Once the widget is gone the hook does nothing.
  close_window();
  // Releases the fixture's own reference; closing the window alone would leave the widget alive.
  // From here on viewer(), config() and priv() must not be used.
  viewer_ = {};
  drain();
  vyx_standin_emit(client.printer().raw(), "file-printed", "late.pdf");
  drain();
  EXPECT_EQ(g_list_model_get_n_items(notifications.get()), 1u);
  EXPECT_FALSE(log().find(kDomain, "Print file late.pdf is ready."));
}

// ---- Token changes ------------------------------------------------------------------------------

TEST_F(SessionSetupTest, AFreshGatewayTokenChangesConfigurationClientAndEndpointTogether) {
  set_config();
  auto client = attach_client(policy());
  const config::VyxEndpoint endpoint = quic_endpoint();
  set_up(endpoint);
  ASSERT_TRUE(priv().gateway_token_provider);
  // Holds a reference of its own, because the later set-up drops the widget's and the test still
  // has to change the replaced provider.
  glib::Ref<GObject> provider = glib::Ref<GObject>::retain(priv().gateway_token_provider->object());

  vyx_standin_clear_calls();
  vyx_standin_set(provider.get(), "gateway-token", "gw-fresh", nullptr);
  // Checked without drain(): the handler runs within the property change itself.
  EXPECT_EQ(text_of(config().fields.extension_data), "gw-fresh");
  // Starts from a copy of the whole endpoint, so the comparison also shows that no field besides
  // the token was altered.
  config::VyxEndpoint expected = endpoint;
  expected.gateway_auth_token = corvanes::SecretText("gw-fresh");
  ASSERT_TRUE(config().fields.connected_endpoint);
  EXPECT_EQ(*config().fields.connected_endpoint, expected);
  ASSERT_EQ(vyx_standin_count_calls(kSetExtensionData), 1u);
  RecordedCall set = corvanes::testing::last_call(kSetExtensionData);
  EXPECT_EQ(vyx_standin_call_get_object(set.get()), client.raw());
  EXPECT_EQ(set.arg("extension_data"), "<blanked>");

  // No token unsets all three.
  vyx_standin_set(provider.get(), "gateway-token", nullptr, nullptr);
  EXPECT_FALSE(config().fields.extension_data);
  expected.gateway_auth_token.reset();
  EXPECT_EQ(*config().fields.connected_endpoint, expected);
  ASSERT_EQ(vyx_standin_count_calls(kSetExtensionData), 2u);
  // A missing argument, not `<blanked>`, means that null reached the SDK: the token is cleared
  // rather than set to an empty string.
  EXPECT_FALSE(corvanes::testing::last_call(kSetExtensionData).arg("extension_data"));

  // A provider the widget has replaced changes nothing any more.
  set_up(endpoint);
  vyx_standin_clear_calls();
  vyx_standin_set(provider.get(), "gateway-token", "gw-stale", nullptr);
  EXPECT_FALSE(config().fields.extension_data);
  EXPECT_EQ(text_of(config().fields.connected_endpoint->gateway_auth_token), kGatewaySecret);
  EXPECT_EQ(vyx_standin_count_calls(kSetExtensionData), 0u);
  expect_no_secret_logged();
}

TEST_F(SessionSetupTest, AFreshReconnectionTokenBecomesTheTargetOfTheNextReconnection) {
  set_config();
  attach_client(policy());
  set_up(quic_endpoint());
  ASSERT_TRUE(priv().reconnection_token_provider);
  // A borrowed pointer, valid as long as the widget keeps this provider. A further set_up() here
  // would require holding a reference, as the gateway test does.
  gpointer provider = priv().reconnection_token_provider->object();

  vyx_standin_set(provider, "token", "reconnect-2", nullptr);
  EXPECT_EQ(text_of(config().fields.auth_token), "reconnect-2");
  // The configuration yields a session target only while it has an authentication token, so
  // clearing the token below takes the target away too.
  EXPECT_TRUE(viewer()->session_target_from_config());

  vyx_standin_set(provider, "token", nullptr, nullptr);
  EXPECT_FALSE(config().fields.auth_token);
  EXPECT_FALSE(viewer()->session_target_from_config());
}

TEST_F(SessionSetupTest, ASecondSuccessRebuildsTheReconnectionState) {
  set_config();
  auto client = attach_client(policy("600"));
  set_up(quic_endpoint());
  EXPECT_EQ(priv().max_reconnection_count, 121);
  EXPECT_TRUE(viewer()->automatic_reconnection());

  // The server names no time-out this time: back to 240, armed again with a new provider.
  vyx_standin_set(client.raw(), "server-extension-data", policy("").c_str(), nullptr);
  // Cleared by hand, so that the true expected below can only come from the second set-up and not
  // be left over from the first.
  priv().automatic_reconnection = false;
  set_up(quic_endpoint());
  EXPECT_EQ(priv().max_reconnection_count, 240);
  EXPECT_TRUE(viewer()->automatic_reconnection());
  EXPECT_EQ(vyx_standin_count_calls(kReconnectionSetClient), 2u);

  // Over an endpoint without a gateway token: disarmed, both providers gone.
  vyx_standin_set(client.raw(), "server-extension-data", policy("4").c_str(), nullptr);
  set_up(quic_endpoint(false));
  EXPECT_FALSE(viewer()->automatic_reconnection());
  EXPECT_EQ(priv().max_reconnection_count, 240);
  EXPECT_FALSE(priv().gateway_token_provider);
  EXPECT_FALSE(priv().reconnection_token_provider);
  // Lets pending main loop work finish first, since it may still hold the last references to the
  // providers counted below.
  drain();
  EXPECT_EQ(vyx_standin_live_count("VyxGatewayTokenProvider"), 0u);
  EXPECT_EQ(vyx_standin_live_count("VyxReconnectionTokenProvider"), 0u);
}

}  // namespace session_setup_test
}  // namespace
}  // namespace viewer::connection
