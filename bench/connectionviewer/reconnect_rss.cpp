// "bench reconnect_rss": resident memory of one process after 220 reconnections of one session
// on one connection viewer against the same process after 20 (KiB). Each round loses the
// transport (the SDK reports Disconnected with a transport error) and the widget reconnects the
// same client at once; the set-up once connected runs again and re-arms the reconnection. A
// ratio near 1 means reconnections leave nothing behind. Runs on its own Xvfb display with
// in-memory settings against the SDK stand-in.

#include <optional>

#include "bench/connectionviewer/session_bench.hpp"
#include "common/secret/secret_text.hpp"
#include "vyx-standin/control.h"
#include "vyx/session_target.hpp"

namespace {

using viewer::connection::VyxConnectionViewer;

// One round: the transport is lost, the same client reconnects.
void reconnect(VyxConnectionViewer* viewer, const int& established) {
  const int before = established;
  auto client = viewer->client();
  if (!client) bench::fail("the session lost its client");
  if (!viewer->automatic_reconnection()) bench::fail("reconnection is not armed");
  vyx_standin_client_lose_connection(client->raw(), VYX_DISCONNECTION_REASON_TRANSPORT_ERROR);
  bench::SessionBench::run_until([&] { return established > before; }, "a reconnection did not end");
  vyx_standin_clear_calls();
}

}  // namespace

int main() {
  bench::SessionBench session("bench_reconnect_rss");
  VyxConnectionViewer* viewer = session.viewer();
  // A session with its own target and a gateway token: the set-up once connected arms the
  // reconnection (no server policy: 240 attempts with the opening token).
  auto config = bench::SessionBench::websocket_config();
  config->fields.session_id = "bench-session";
  config->fields.auth_token = corvanes::SecretText("bench-token");
  config->fields.extension_data = corvanes::SecretText("bench-gateway-token");
  viewer->set_config(std::move(config));
  int established = 0;
  viewer->hooks().connection_established = [&established](VyxConnectionViewer*, const viewer::config::VyxEndpoint&) {
    ++established;
  };
  std::optional<corvanes::Error> failed;
  viewer->hooks().connect_failed = [&failed](VyxConnectionViewer*, const vyx::Client&, bool,
                                             const corvanes::Error& error) { failed = error; };
  viewer->connect_to_target(vyx::SessionTarget::new_("bench-session", "bench-token"));
  bench::SessionBench::run_until([&] { return established > 0 || failed.has_value(); },
                                 "the first connection did not end");
  if (failed) bench::fail("the first connection failed: " + failed->message);
  vyx_standin_clear_calls();

  for (int i = 0; i < 20; ++i) reconnect(viewer, established);
  const long base = bench::rss_kib();
  for (int i = 0; i < 200; ++i) reconnect(viewer, established);
  const long ours = bench::rss_kib();
  if (vyx_standin_live_count("VyxClient") != 1) bench::fail("reconnections built new clients");
  bench::SessionBench::report("reconnect_rss", ours, base);
  return 0;
}
