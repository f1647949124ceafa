// Health checks against loopback listeners and sockets made by the test, with short time-outs.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/src/actions/action_handler.hpp"
#include "client/src/actions/install_handlers.hpp"
#include "client/src/network/health_check_manager.hpp"
#include "client/tests/support/actions_test_support.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "protocol/rtc_channel_message.hpp"

namespace corvanes::network::health_check_manager {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// A socket bound to a loopback port: listening (with `backlog`) or not (connections refused).
class Socket {
 public:
  // The port is left at 0 in the zeroed address, so the kernel assigns one. A failure is not
  // thrown but kept for ok(), which lets the IPv6 test skip on machines without that loopback.
  Socket(int family, int type, bool listening, int backlog = 8) {
    fd_ = ::socket(family, type | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      length = sizeof v6;
    } else {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof v4;
    }
    // The checks run in order and stop at the first failure; listen is called only for a listening
    // socket.
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          (!listening || ::listen(fd_, backlog) == 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                     : reinterpret_cast<sockaddr_in&>(address).sin_port);
    // Holds the address with the assigned port, read back by getsockname, so that
    // fill_accept_queue can connect to it.
    address_ = address;
    length_ = length;
  }
  ~Socket() {
    for (int client : clients_) ::close(client);
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  // Fills the accept queue of a listener made with backlog 0: one connection nobody accepts.
  void fill_accept_queue() {
    // The kernel completes the handshake without an accept, so this connect succeeds and takes the
    // single place that Linux gives a backlog of 0. Later connection attempts get no answer, which
    // makes a probe run into its time-out instead of being refused.
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address_), length_), 0);
    // Kept open until the destructor, since the queue has to stay full while the test probes.
    clients_.push_back(client);
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
  sockaddr_storage address_{};
  socklen_t length_ = 0;
  std::vector<int> clients_;
};

// A port of 127.0.0.1 on which TCP connections are refused.
std::uint16_t refusing_port(std::unique_ptr<Socket>& holder) {
  // A TCP port that is bound but not listening answers a connect with a reset. The caller has to
  // keep the holder alive for as long as it uses the port, or another process could open a
  // listener there.
  holder = std::make_unique<Socket>(AF_INET, SOCK_STREAM, false);
  return holder->port();
}

// The settings and the captured log are shared by the whole process. Each test therefore starts
// with short time-outs and an empty log, and the default settings are put back afterwards. A test
// that sets its own settings needs no clean-up for them.
class HealthCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings settings;
    settings.tcp_connect_timeout = std::chrono::milliseconds(150);
    settings.tcp_reprobe_timeout = std::chrono::milliseconds(150);
    settings.udp_read_timeout = std::chrono::milliseconds(150);
    settings.udp_reprobe_read_timeout = std::chrono::milliseconds(150);
    set_settings(settings);
    // Drops lines left by earlier tests, because the tests compare the complete list of lines.
    corvanes::testing::captured_log().take();
  }
  void TearDown() override { set_settings({}); }

  static protocol::HealthCheckRequest request(std::string host, std::vector<protocol::NetworkConfig> configs) {
    return {std::move(host), std::move(configs)};
  }
  // Taking the lines also empties the log, so a second call returns just what was logged since the
  // first.
  static std::vector<std::string> log_lines() { return corvanes::testing::captured_log().take_lines(); }
};

TEST_F(HealthCheckTest, TcpProbes) {
  Socket open(AF_INET, SOCK_STREAM, true);
  std::unique_ptr<Socket> closed;
  std::uint16_t refused = refusing_port(closed);
  // The backlog of 0 is what lets one waiting connection fill the queue.
  Socket full(AF_INET, SOCK_STREAM, true, 0);
  full.fill_accept_queue();
  struct Row {
    const char* what;
    std::uint16_t port;
    bool healthy;
    std::string line;
  };
  // Refusal and time-out are different failures of connect but give the same result and the same
  // log line.
  const Row rows[] = {
      {"open", open.port(), true, fmt::format("INFO TCP port {} is open. RTT: [0-9]+ms", open.port())},
      {"refused", refused, false, "INFO TCP port is closed"},
      {"timed out", full.port(), false, "INFO TCP port is closed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto response = run_health_check(request("127.0.0.1", {{"tcp", {row.port}}}));
    ASSERT_EQ(response.tcp_connectivity.size(), 1u);
    EXPECT_EQ(response.tcp_connectivity[0].port, row.port);
    EXPECT_EQ(response.tcp_connectivity[0].is_healthy, row.healthy);
    // A round-trip time is expected exactly when the port is open, so a failed probe must leave it
    // empty rather than zero.
    EXPECT_EQ(response.tcp_round_trip.has_value(), row.healthy);
    // Matches the full list, so an extra line, such as one from the round-trip pass, would fail
    // the row.
    EXPECT_THAT(log_lines(),
                ElementsAre(fmt::format("INFO Health Check Manager 127.0.0.1:{}", row.port), MatchesRegex(row.line)));
  }
}

TEST_F(HealthCheckTest, UnresolvableTargets) {
  Settings settings;
  settings.tcp_connect_timeout = settings.tcp_reprobe_timeout = std::chrono::milliseconds(150);
  // Stands in for name resolution so that no real DNS is asked. One host resolves to an empty list
  // and all others to an error, two cases that the probes report differently.
  settings.resolve = [](const std::string& host) -> Result<std::vector<sockaddr_storage>> {
    if (host == "empty.test") return std::vector<sockaddr_storage>{};
    return Error("Name or service not known");
  };
  set_settings(settings);
  auto response = run_health_check(request("nowhere.test", {{"tcp", {80}}, {"udp", {81}}}));
  EXPECT_FALSE(response.tcp_connectivity.at(0).is_healthy);
  EXPECT_FALSE(response.udp_connectivity.at(0).is_healthy);
  EXPECT_FALSE(response.tcp_round_trip);
  EXPECT_FALSE(response.udp_round_trip);
  // TCP entries are handled before UDP ones. The TCP failure names the invalid address and adds no
  // line about a closed port, while the UDP failure logs the send error and then the closed port.
  EXPECT_THAT(log_lines(),
              ElementsAre("INFO Health Check Manager nowhere.test:80",
                          "ERROR Invalid address passed: nowhere.test:80, Error: Name or service not known",
                          "ERROR Failed to send UDP packet to nowhere.test:81: Name or service not known",
                          "INFO UDP port is closed"));

  // No address at all: unhealthy without a line of its own.
  response = run_health_check(request("empty.test", {{"tcp", {80}}, {"udp", {81}}}));
  EXPECT_FALSE(response.tcp_connectivity.at(0).is_healthy);
  EXPECT_FALSE(response.udp_connectivity.at(0).is_healthy);
  EXPECT_THAT(log_lines(), ElementsAre("INFO Health Check Manager empty.test:80",
                                       "ERROR Failed to send UDP packet to empty.test:81: no addresses to send data to",
                                       "INFO UDP port is closed"));
}

TEST_F(HealthCheckTest, UdpHealthyWithNothingListening) {
  // With a socket bound there, the datagram is delivered and no "port unreachable" comes back. The
  // probe gets no reply at all within its 150 ms, and that silence counts as healthy.
  Socket bound(AF_INET, SOCK_DGRAM, false);  // keeps the port ours; nothing reads it
  auto response = run_health_check(request("127.0.0.1", {{"udp", {bound.port()}}}));
  EXPECT_TRUE(response.udp_connectivity.at(0).is_healthy);
  EXPECT_THAT(log_lines(),
              ElementsAre(MatchesRegex(fmt::format("INFO UDP port {} is open. RTT: [0-9]+ms", bound.port()))));
}

TEST_F(HealthCheckTest, Ipv6LoopbackHealthyOverTcpOnly) {
  Socket open(AF_INET6, SOCK_STREAM, true);
  if (!open.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  // The same port is in both lists, so the differing results come from the protocol and not from
  // the port.
  auto response = run_health_check(request("::1", {{"tcp", {open.port()}}, {"udp", {open.port()}}}));
  EXPECT_TRUE(response.tcp_connectivity.at(0).is_healthy);
  EXPECT_FALSE(response.udp_connectivity.at(0).is_healthy);
  std::vector<std::string> lines = log_lines();
  // Two lines come from the TCP probe and two from the UDP one; the UDP pair is checked by its
  // position at the end.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], fmt::format("ERROR Failed to send UDP packet to ::1:{}: Address family not supported by protocol",
                                  open.port()));
  EXPECT_EQ(lines[3], "INFO UDP port is closed");
}

// The round-trip pass re-probes the TCP list over TCP and the UDP list over UDP, whatever each
// entry's flag says.
TEST_F(HealthCheckTest, RoundTripTakenByList) {
  std::unique_ptr<Socket> closed;
  std::uint16_t refused = refusing_port(closed);
  Socket open(AF_INET, SOCK_STREAM, true);
  // Closed TCP ports only: no TCP time (a UDP send to them would give one).
  auto response = run_health_check(request("127.0.0.1", {{"tcp", {refused}}}));
  EXPECT_FALSE(response.tcp_round_trip);
  // Healthy UDP entries on a port refusing TCP: a UDP time (a TCP connect would fail).
  response = run_health_check(request("127.0.0.1", {{"udp", {refused}}}));
  // The test holds this port for TCP only and opens no UDP socket on it, yet the entry counts as
  // healthy, so this result does not prove that a service is there.
  EXPECT_TRUE(response.udp_connectivity.at(0).is_healthy);
  EXPECT_TRUE(response.udp_round_trip);
  // Mixed TCP list: the open port gives the time.
  response = run_health_check(request("127.0.0.1", {{"tcp", {refused, open.port()}}}));
  EXPECT_TRUE(response.tcp_round_trip);
  // Directly over one list.
  std::vector<protocol::NetworkConnectivityResult> flags_say_closed{{open.port(), false}};
  // The entry is marked unhealthy but its port is open, so getting a time shows that the flag is
  // not used as a filter.
  EXPECT_TRUE(round_trip_time(request("127.0.0.1", {}), flags_say_closed, Protocol::Tcp));
  // With an empty list there is nothing to probe, hence no time.
  EXPECT_FALSE(round_trip_time(request("127.0.0.1", {}), {}, Protocol::Udp));
}

// Takes a payload the way a page's message would travel: built as JSON text, parsed, matched to
// its handler by action name, and handled with a fake window that records what is sent. The reply
// is read right after handle returns, so the handler has to answer before returning.
std::string dispatch(const nlohmann::json& payload) {
  actions::install_page_action_handlers();
  std::string text =
      nlohmann::json{{"Version", "1.0"}, {"Action", "HEALTH_CHECK"}, {"ActionType", "REQUEST"}, {"Payload", payload}}
          .dump();
  Result<protocol::RTCChannelMessage> message = protocol::parse_rtc_channel_message_json(text);
  EXPECT_TRUE(message);
  std::unique_ptr<actions::ActionHandler> handler = actions::find_action_handler("HEALTH_CHECK");
  EXPECT_TRUE(handler);
  actions::testing::FakeWindow window;
  handler->handle(*message, window);
  EXPECT_EQ(window.sent.size(), 1u);
  // An empty text is returned when nothing was sent, because front() on an empty list is
  // undefined.
  return window.sent.empty() ? "" : window.sent.front();
}

TEST_F(HealthCheckTest, ReplyThroughTheHandler) {
  std::unique_ptr<Socket> closed;
  // The expected text of the second reply takes this port twice through {0}; its doubled braces
  // are fmt's way of writing single ones.
  std::uint16_t refused = refusing_port(closed);
  // Replies are compared as text, so the order of the keys matters too. Empty lists are written as
  // [] and absent round-trip times as null, not left out.
  EXPECT_EQ(
      dispatch({{"Hostname", "127.0.0.1"}, {"NetworkConfig", nlohmann::json::array()}}),
      R"({"Version":"1.0","Action":"HEALTH_CHECK","ActionType":"RESPONSE","Payload":{"TcpConnectivity":[],"UdpConnectivity":[],"TcpRoundTrip":null,"UdpRoundTrip":null}})");
  // "TCP" in capitals is skipped; a port listed twice gives two results.
  EXPECT_EQ(
      dispatch({{"Hostname", "127.0.0.1"},
                {"NetworkConfig",
                 {{{"Protocol", "TCP"}, {"Ports", {refused}}}, {{"Protocol", "tcp"}, {"Ports", {refused, refused}}}}}}),
      fmt::format(
          R"({{"Version":"1.0","Action":"HEALTH_CHECK","ActionType":"RESPONSE","Payload":{{"TcpConnectivity":[{{"Port":{0},"IsHealthy":false}},{{"Port":{0},"IsHealthy":false}}],"UdpConnectivity":[],"TcpRoundTrip":null,"UdpRoundTrip":null}}}})",
          refused));
}

}  // namespace
}  // namespace corvanes::network::health_check_manager
