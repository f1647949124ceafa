// The endpoint rules of the connection road without a display: the legacy lists per transport
// selection, the selection filter, mapping probe answers back, splitting "host:port", the ports
// an endpoint gives a client, dropping unusable QUIC endpoints and moving on after a failure.

#include "viewer/src/connection/endpoint_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vyx/vyx.h>

#include <optional>
#include <string>
#include <vector>

#include "viewer/tests/support/glib_log_capture.hpp"

namespace viewer::connection::endpoints {
namespace {

using config::VyxEndpoint;
using ::testing::ElementsAre;
using testing::LogRecord;

// The domain and module that the expected records name. warnings() also selects by the domain, so
// a line logged under another one would not be seen by these tests.
constexpr const char kDomain[] = "VYX:viewer";
constexpr const char kModule[] = "viewer::connection_viewer";

// Leaves tcp_hostname and gateway_auth_token unset and gives each endpoint the same IP version and
// gateway type, so a test sets only the fields its rule depends on.
VyxEndpoint make(std::string transport, std::string host, std::string port,
                 std::optional<std::string> tcp_port = std::nullopt) {
  VyxEndpoint e;
  e.transport = std::move(transport);
  e.hostname = std::move(host);
  e.port = std::move(port);
  e.tcp_port = std::move(tcp_port);
  e.ip_version = "IPv4";
  e.gateway_type = "NLB";
  return e;
}

// Turns endpoints into text so that a whole list can be compared at once and a failure is
// readable. An unset optional becomes "-": a QUIC endpoint made without a TCP port reads "QUIC
// h:4433 tcp=-@- IPv4 NLB token=-".
std::vector<std::string> describe(const std::vector<VyxEndpoint>& list) {
  std::vector<std::string> out;
  for (const auto& e : list)
    out.push_back(e.transport + " " + e.hostname + ":" + e.port + " tcp=" + e.tcp_port.value_or("-") + "@" +
                  e.tcp_hostname.value_or("-") + " " + e.ip_version + " " + e.gateway_type +
                  " token=" + (e.gateway_auth_token ? std::string(e.gateway_auth_token->as_str()) : std::string("-")));
  return out;
}

class EndpointList : public ::testing::Test {
 protected:
  // Takes what the log holds and throws it away, so that warnings() in a test does not report
  // lines left by an earlier one.
  void SetUp() override { testing::viewer_log().take(); }
  // Takes the domain's records out of the log, so a second call reports only what was logged since
  // the first. Records of other levels are taken along and dropped.
  std::vector<LogRecord> warnings() {
    std::vector<LogRecord> out;
    for (auto& r : testing::viewer_log().take(kDomain))
      if (r.level == G_LOG_LEVEL_WARNING) out.push_back(r);
    return out;
  }
};

TEST_F(EndpointList, LegacyListsFollowTheSelectionAndNeedAHostAndTheirPorts) {
  const std::optional<corvanes::SecretText> token(corvanes::SecretText("ext"));
  // `endpoints` holds the text describe() gives. A null `error` means that no form error may be
  // set; rows with an error expect an empty list.
  struct Row {
    vyx::TransportSelection selection;
    std::optional<std::string> host;
    std::uint16_t web, quic;
    bool with_token;
    std::vector<std::string> endpoints;
    const char* error;
  };
  // A QUIC endpoint takes the QUIC port as its own and carries the web port and host as its TCP
  // side; a TCP endpoint has the web port alone. Auto yields both, QUIC first, so ports 1 and
  // 65535 give "h:65535 tcp=1@h" and then "h:1". An unset and an empty host give the same error,
  // and a QUIC port of 0 does not matter for Websocket.
  const std::vector<Row> rows = {
      {vyx::TransportSelection::Websocket, "h", 443, 4433, true, {"TCP h:443 tcp=-@- IPv4 NLB token=ext"}, nullptr},
      {vyx::TransportSelection::Websocket, "h", 443, 0, false, {"TCP h:443 tcp=-@- IPv4 NLB token=-"}, nullptr},
      {vyx::TransportSelection::Websocket, "h", 0, 4433, true, {}, kMissingPort},
      {vyx::TransportSelection::Quic, "h", 443, 4433, true, {"QUIC h:4433 tcp=443@h IPv4 NLB token=ext"}, nullptr},
      // A QUIC port alone is not enough: the web port is needed too.
      {vyx::TransportSelection::Quic, "h", 0, 4433, true, {}, kMissingPort},
      {vyx::TransportSelection::Quic, "h", 443, 0, true, {}, kMissingPort},
      {vyx::TransportSelection::Auto,
       "h",
       1,
       65535,
       false,
       {"QUIC h:65535 tcp=1@h IPv4 NLB token=-", "TCP h:1 tcp=-@- IPv4 NLB token=-"},
       nullptr},
      {vyx::TransportSelection::Auto, "h", 0, 4433, true, {}, kMissingPort},
      {vyx::TransportSelection::Auto, std::nullopt, 443, 4433, true, {}, kMissingHost},
      {vyx::TransportSelection::Websocket, "", 443, 4433, true, {}, kMissingHost},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.selection.raw());
    SCOPED_TRACE(row.host.value_or("<unset>") + " " + std::to_string(row.web) + " " + std::to_string(row.quic));
    auto list = legacy_endpoints(row.selection, row.host, row.web, row.quic,
                                 row.with_token ? token : std::optional<corvanes::SecretText>());
    EXPECT_EQ(describe(list.endpoints), row.endpoints);
    // Compares the characters, not the pointers, and reports a null form_error as a failure rather
    // than reading through it.
    if (row.error)
      EXPECT_STREQ(list.form_error, row.error);
    else
      EXPECT_EQ(list.form_error, nullptr);
  }
  // The rows above compare against the constants themselves and would still pass if the wording
  // changed; these two lines pin the text the user reads.
  EXPECT_STREQ(kMissingHost, "Insert a server hostname/address");
  EXPECT_STREQ(kMissingPort, "Insert a server port");
}

TEST_F(EndpointList, TheFilterKeepsExactTransportsInOrder) {
  std::vector<VyxEndpoint> list = {make("TCP", "a", "1"), make("QUIC", "b", "2", "3"), make("TCP", "c", "4")};
  // Host names are enough to tell the three endpoints apart and show both which ones were kept and
  // in what order.
  auto names = [](const std::vector<VyxEndpoint>& l) {
    std::vector<std::string> out;
    for (auto& e : l) out.push_back(e.hostname);
    return out;
  };
  EXPECT_THAT(names(filter_by_selection(list, vyx::TransportSelection::Auto)), ElementsAre("a", "b", "c"));
  EXPECT_THAT(names(filter_by_selection(list, vyx::TransportSelection::Websocket)), ElementsAre("a", "c"));
  EXPECT_THAT(names(filter_by_selection(list, vyx::TransportSelection::Quic)), ElementsAre("b"));
  // The transport is compared with its case: "tcp" is not "TCP", so the endpoint is filtered out.
  EXPECT_TRUE(filter_by_selection({make("tcp", "x", "1")}, vyx::TransportSelection::Websocket).empty());
}

// An answer is "host:port" plus a flag that is true for QUIC. The cursor never goes back, so
// answers in another order than the endpoints lose some of them.
TEST_F(EndpointList, ProbeAnswersMapBackWithOneForwardCursor) {
  const VyxEndpoint a = make("TCP", "a.example", "443");
  const VyxEndpoint b = make("QUIC", "b.example", "4433", "443");
  // [A, B] answered [B, A]: A is passed over once while B is found; A then finds nothing.
  auto mapped = map_back({a, b}, {{"b.example:4433", true}, {"a.example:443", false}});
  EXPECT_THAT(mapped, ElementsAre(b));
  // One warning for two answers: it is logged when A is passed over and names the answer being
  // looked for, B. The second answer starts behind B, meets the end of the list and logs nothing.
  EXPECT_THAT(warnings(), ElementsAre(LogRecord{kDomain, G_LOG_LEVEL_WARNING, kModule,
                                                "Reverse map in probe endpoint failed (b.example:4433 / QUIC)"}));
  // In order: both found, nothing logged.
  EXPECT_THAT(map_back({a, b}, {{"a.example:443", false}, {"b.example:4433", true}}), ElementsAre(a, b));
  EXPECT_TRUE(warnings().empty());
  // The transport literal must match too: a WebSocket answer does not map onto a QUIC endpoint.
  EXPECT_TRUE(map_back({b}, {{"b.example:4433", false}}).empty());
  // Empties the log after the mismatch above, whose lines are not compared here.
  warnings();
  // Endpoints without an answer are not kept: no answers give an empty list, not the original one.
  EXPECT_TRUE(map_back({a, b}, {}).empty());
}

// Splitting at the last colon keeps an unbracketed IPv6 address whole: "::1:443" gives "::1" and
// "443", where the first colon would give an empty host. A trailing colon still splits, into an
// empty port; only text without a colon gives no result.
TEST_F(EndpointList, TargetHostsSplitAtTheLastColon) {
  EXPECT_EQ(split_target_host("::1:443"), (std::pair<std::string, std::string>{"::1", "443"}));
  EXPECT_EQ(split_target_host("host:80"), (std::pair<std::string, std::string>{"host", "80"}));
  EXPECT_EQ(split_target_host("host:"), (std::pair<std::string, std::string>{"host", ""}));
  EXPECT_EQ(split_target_host("host"), std::nullopt);
  // The same split has to hold inside map_back, or IPv6 endpoints would be lost after probing.
  VyxEndpoint v6 = make("TCP", "::1", "443");
  EXPECT_THAT(map_back({v6}, {{"::1:443", false}}), ElementsAre(v6));
}

TEST_F(EndpointList, EachEndpointGivesItsPortsAndTransport) {
  // `port` and `web` are both empty where the endpoint must be refused. The loop skips the
  // remaining checks for such rows, so their `quic` value is not compared.
  struct Row {
    VyxEndpoint endpoint;
    std::optional<std::uint16_t> port, web;
    bool quic;
  };
  // QUIC takes its web port from tcp_port, while TCP uses its own port for both and ignores
  // tcp_port, as the row with "9" shows. One bad value refuses the whole endpoint: 4433 is valid,
  // but 65536 does not fit 16 bits, so neither port is given. A leading plus and port 0 are
  // accepted.
  const std::vector<Row> rows = {
      {make("QUIC", "h", "4433", "443"), 4433, 443, true},
      {make("TCP", "h", "443", "9"), 443, 443, false},
      {make("QUIC", "h", "65535", "65535"), 65535, 65535, true},
      {make("QUIC", "h", "4433", "65536"), std::nullopt, std::nullopt, true},
      {make("QUIC", "h", "4433", "-1"), std::nullopt, std::nullopt, true},
      {make("QUIC", "h", "4433", "x"), std::nullopt, std::nullopt, true},
      {make("QUIC", "h", "4433"), std::nullopt, std::nullopt, true},
      {make("TCP", "h", "+80"), 80, 80, false},
      {make("TCP", "h", "0"), 0, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(describe({row.endpoint})[0]);
    auto ports = client_ports(row.endpoint);
    // Fatal, because the comparisons below dereference the row's optionals and need both sides to
    // agree on whether there are ports.
    ASSERT_EQ(ports.has_value(), row.port.has_value());
    if (!ports) continue;
    EXPECT_EQ(ports->port, *row.port);
    EXPECT_EQ(ports->web_port, *row.web);
    EXPECT_EQ(ports->transport == vyx::TransportType::Quic, row.quic);
  }
}

TEST_F(EndpointList, QuicEndpointsWithoutAUsableTcpPortAreDroppedWithAWarningThatKeepsTheTokenOut) {
  VyxEndpoint no_tcp = make("QUIC", "q.example", "4433");
  // The token sits on an endpoint that will be dropped, so the code that writes the warning has it
  // at hand and could print it.
  no_tcp.gateway_auth_token = corvanes::SecretText("tok-secret");
  VyxEndpoint big_tcp = make("QUIC", "r.example", "4434", "70000");
  VyxEndpoint good = make("QUIC", "s.example", "4435", "443");
  VyxEndpoint tcp = make("TCP", "t.example", "443");
  // The TCP endpoint has no tcp_port either and still stays: the rule applies to QUIC alone. The
  // kept endpoints remain in their order.
  EXPECT_THAT(drop_unusable({no_tcp, big_tcp, good, tcp}), ElementsAre(good, tcp));
  auto logged = warnings();
  EXPECT_THAT(logged, ElementsAre(LogRecord{kDomain, G_LOG_LEVEL_WARNING, kModule,
                                            "Skipping QUIC endpoint q.example:4433 without a valid TCP port"},
                                  LogRecord{kDomain, G_LOG_LEVEL_WARNING, kModule,
                                            "Skipping QUIC endpoint r.example:4434 without a valid TCP port"}));
  // Searches everything() rather than the two warnings above, whose exact text already leaves no
  // room for the token.
  for (const auto& text : testing::viewer_log().everything()) EXPECT_EQ(text.find("tok-secret"), std::string::npos);
}

TEST_F(EndpointList, OnlyReachabilityErrorsMoveOnAndOnlyTransportUnavailableWhileReconnecting) {
  // Error domains are quarks handed out at run time, so they are fetched here and cannot be
  // compile-time constants.
  const GQuark conn = vyx_connection_error_quark();
  const GQuark proto = vyx_protocol_error_quark();
  struct Row {
    GQuark domain;
    int code;
    bool reconnecting, moves;
  };
  // Code and domain count together: code 1 moves on in the connection domain but not in the
  // protocol or GIO domain. Codes 17 and 19 surround 18 to show that just that one value matches.
  // Reconnecting turns connection codes 0 to 2 from true to false and leaves protocol code 18 as
  // it is.
  const std::vector<Row> rows = {
      {conn, 0, false, true},
      {conn, 1, false, true},
      {conn, 2, false, true},
      {conn, 3, false, false},
      {conn, 0, true, false},
      {conn, 1, true, false},
      {conn, 2, true, false},
      {proto, 18, false, true},
      {proto, 18, true, true},
      {proto, 17, false, false},
      {proto, 19, false, false},
      {proto, 1, false, false},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, false, false},
      {G_IO_ERROR, 1, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(g_quark_to_string(row.domain)) + " " + std::to_string(row.code) +
                 (row.reconnecting ? " reconnecting" : ""));
    EXPECT_EQ(moves_on(row.domain, row.code, row.reconnecting), row.moves);
  }
}

}  // namespace
}  // namespace viewer::connection::endpoints
