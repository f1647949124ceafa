// The network actions through the real page bridge, under a display, with the loopback test
// service and its bridge test page, and a name server of the test's own.

#include <fstream>
#include <nlohmann/json.hpp>

#include "client/src/actions/install_handlers.hpp"
#include "client/src/network/dns_txt_lookup.hpp"
#include "client/tests/network/dns_responder.hpp"
#include "client/tests/support/window_test_support.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::window::testing {
namespace {

// Posts requests from a script in a loaded page and checks the replies that arrive back at the
// page. Each request is turned into a script call, runs in the window's page, reaches the action
// handler through the bridge, and its reply is collected by the loopback service. Handlers,
// settings and resolver options are set before the window is made, since they are shared by the
// process. Replies pile up in one list, so each step waits for that list to grow.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

constexpr const char* kProdAddress = "https://prod.client.corvanes.example/";

// The message is dumped twice: first to JSON text, then as a JSON string, which quotes and escapes
// it into a valid script literal. For example, {"a":1} is passed as "{\"a\":1}".
std::string post(std::string_view action, nlohmann::json payload) {
  std::string text =
      nlohmann::json{{"Version", "1.0"}, {"Action", action}, {"ActionType", "REQUEST"}, {"Payload", payload}}.dump();
  return fmt::format("window.postToClient({});", nlohmann::json(text).dump());
}

TEST(NetworkBridgeTest, HealthCheckAndTxtLookUp) {
  reset_all_settings();
  use_proxy_port(service().port());
  service().clear_records();
  actions::install_page_action_handlers();
  namespace dns = network::testing;
  dns::DnsResponder server(dns::Behaviour::Answer, 0,
                           {dns::record(dns::question_name(), 16, dns::txt_data({"v=spf1", "-all"}))});
  corvanes::testing::TempFolder folder;
  std::ofstream(folder / "resolv.conf") << "nameserver 127.0.0.1\n";
  // A nameserver line carries an address but no port, so the responder's port is given here.
  network::set_dns_resolver_options({folder / "resolv.conf", server.port(), 500, 1});

  save_registration(kProdAddress, "BRIDGE");
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  LogLines log;
  // A reference, not a copy, so that the waits below see new replies arrive.
  const auto& received = service().received_by_page();

  run_in_page(window.view(),
              post("HEALTH_CHECK", {{"Hostname", "127.0.0.1"}, {"NetworkConfig", nlohmann::json::array()}}));
  ASSERT_TRUE(run_until([&] { return !received.empty(); }));
  EXPECT_EQ(
      received[0],
      R"({"Version":"1.0","Action":"HEALTH_CHECK","ActionType":"RESPONSE","Payload":{"TcpConnectivity":[],"UdpConnectivity":[],"TcpRoundTrip":null,"UdpRoundTrip":null}})");

  run_in_page(window.view(), post("RESOLVE_DNS_RECORD", {{"Domain", "spf.example.test."}, {"RecordType", "TXT"}}));
  // The first reply is still in the list, so the second has come once the size passes 1.
  ASSERT_TRUE(run_until([&] { return received.size() > 1; }));
  EXPECT_EQ(
      received[1],
      R"({"Version":"1.0","Action":"RESOLVE_DNS_RECORD","ActionType":"RESPONSE","Payload":{"Domain":"spf.example.test.","RecordType":"TXT","RawRecords":["spf.example.test v=spf1 -all"]}})");
  EXPECT_FALSE(log.contains("No handler available"));
  EXPECT_FALSE(log.contains("Unknown payload"));
  // Puts the process-wide options back to their defaults.
  network::set_dns_resolver_options({});
}

}  // namespace
}  // namespace corvanes::window::testing
