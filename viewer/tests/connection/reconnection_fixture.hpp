#pragma once

// The fixture of the reconnection and certificate tests: a window holding a connection viewer
// on the test display, the SDK stand-in, the viewer's status lines read back through a real
// pipe, and the steps that bring the widget to a connected, reconnection-ready session.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "protocol/corvane_interface.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/standin.hpp"
#include "viewer/src/base/status_lines.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/connection/vyx_connection_viewer_private.hpp"
#include "viewer/tests/support/viewer_window_test.hpp"
#include "vyx-standin/control.h"
#include "vyx/client.hpp"
#include "vyx/gateway_token_provider.hpp"
#include "vyx/reconnection_token_provider.hpp"

namespace viewer::connection::testing {

// The viewer's status lines go into a pipe while it lives; `lines()` reads back what came.
class StatusPipe {
 public:
  StatusPipe() {
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    // Read back without blocking: the writer runs on this thread and has finished.
    if (fds_[0] >= 0) fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
    const int out = fds_[1];
    base::status_lines::set_writer([out](const void* data, std::size_t size) { return ::write(out, data, size); });
  }
  ~StatusPipe() {
    base::status_lines::set_writer({});
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  StatusPipe(const StatusPipe&) = delete;
  StatusPipe& operator=(const StatusPipe&) = delete;

  bool ok() const { return fds_[0] >= 0; }

  // Every whole line written so far (without its line feed); the pipe stays open.
  std::vector<std::string> lines() {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;)
      pending_.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
      lines_.push_back(pending_.substr(start, end - start));
    pending_.erase(0, start);
    return lines_;
  }
  // What is left after the last line feed.
  const std::string& partial() const { return pending_; }

 private:
  int fds_[2] = {-1, -1};
  std::string pending_;
  std::vector<std::string> lines_;
};

// The "CorvaneDisconnected" line with `reason` as the client program reads it.
inline std::string disconnection_line(const char* reason) {
  return "streaming-process-msg:{\"version\":\"1.0\",\"message_type\":\"CorvaneDisconnected\",\"payload\":\"" +
         std::string(reason) + "\"}";
}

class ReconnectionFixture : public ViewerWindowTest {
 protected:
  ReconnectionFixture() { default_size_ = {800, 600}; }

  void SetUp() override {
    ViewerWindowTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(status_.ok());
  }

  void TearDown() override {
    vyx_standin_clock_set_manual(FALSE);
    ViewerWindowTest::TearDown();
  }

  static void drain_all() { corvanes::testing::drain(); }

  void window_made() override {
    corvanes::glib::connect(window_, "destroy", viewer_.get(), [this] {
      events_.push_back("destroy window");
      window_ = nullptr;
    });
    corvanes::glib::connect(viewer_.get(), "reconnection-failed", viewer_.get(),
                            [this] { events_.push_back("reconnection-failed"); });
    viewer_->hooks().connection_established = [this](VyxConnectionViewer*, const config::VyxEndpoint& endpoint) {
      events_.push_back("established " + endpoint.hostname + ":" + endpoint.port);
      established_.push_back(endpoint);
    };
    viewer_->hooks().connect_failed = [this](VyxConnectionViewer*, const vyx::Client&, bool prompt,
                                             const corvanes::Error& e) {
      events_.push_back(std::string("failed ") + (prompt ? "prompt " : "") + e.message);
    };
  }

  std::string page() { return viewer_ && window_ ? viewer()->visible_page() : "(gone)"; }

  // A WebSocket configuration for h.example with the session's own target.
  std::unique_ptr<config::ConnectionConfig> make_config(
      const std::function<void(config::ConnectionConfig::Fields&)>& edit = {}) {
    auto config = config_without_proxy();
    auto& f = config->fields;
    f.host = "h.example";
    f.web_port = 443;
    f.transport_selection = vyx::TransportSelection::Websocket;
    f.session_id = "session-1";
    f.auth_token = corvanes::SecretText("auth-secret");
    if (edit) edit(f);
    return config;
  }

  // Runs the road to a connected client; the road's end is in events_.
  void connect_session(const std::function<void(config::ConnectionConfig::Fields&)>& edit = {}) {
    viewer()->set_config(make_config(edit));
    viewer()->connect_to_target(vyx::SessionTarget::new_("session-1", "auth-secret"));
    ASSERT_TRUE(corvanes::testing::run_until([&] { return !events_.empty(); }));
    drain_all();
  }

  // What the set-up once connected arms: reconnection on, `count` attempts, both token providers
  // holding a token of the given ages, and the endpoint of the connection.
  void arm_reconnection(std::int64_t count, std::int64_t gateway_age = 0, std::int64_t reconnection_age = 0) {
    auto& p = priv();
    ASSERT_TRUE(p.client);
    p.automatic_reconnection = true;
    p.max_reconnection_count = count;
    p.gateway_token_provider =
        vyx::GatewayTokenProvider::new_("h.example", 443, std::nullopt, "session-1", "gw-secret");
    p.reconnection_token_provider = vyx::ReconnectionTokenProvider::new_();
    p.reconnection_token_provider->set_client("reconnect-secret", *p.client);
    vyx_standin_token_provider_set_token_age(p.gateway_token_provider->raw(), gateway_age);
    vyx_standin_token_provider_set_token_age(p.reconnection_token_provider->raw(), reconnection_age);
    config::VyxEndpoint endpoint;
    endpoint.transport = "TCP";
    endpoint.port = "443";
    endpoint.hostname = "h.example";
    endpoint.gateway_auth_token = corvanes::SecretText("gw-secret");
    endpoint.ip_version = "IPv4";
    endpoint.gateway_type = "NLB";
    p.config->fields.connected_endpoint = endpoint;
  }

  // The session drops with `reason` (4: TransportError), as the SDK reports it.
  void lose_connection(int reason = 4) {
    ASSERT_TRUE(priv().client);
    // Held here as the SDK holds a client it reports on: the widget may let go of it.
    const vyx::Client client = *priv().client;
    vyx_standin_client_lose_connection(client.raw(), reason);
  }

  std::vector<std::string> viewer_messages(GLogLevelFlags level) {
    std::vector<std::string> out;
    for (const auto& r : log().take(kDomain))
      if (r.level == level && r.module_path == kViewerLog) out.push_back(r.message);
    return out;
  }

  StatusPipe status_;
  std::vector<std::string> events_;
  // The endpoint of each connection made, first or reconnected.
  std::vector<config::VyxEndpoint> established_;
};

}  // namespace viewer::connection::testing
