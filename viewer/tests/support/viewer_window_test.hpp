#pragma once

// The base of the connection viewer's widget tests: the session-dialog fixture (test display,
// viewer schemas, captured log, SDK stand-in) with one connection viewer in a window of its own,
// made at set-up and destroyed at the end; the log names and the few helpers the tests share.
//
//   class SessionSetupTest : public ViewerWindowTest {};
//   TEST_F(SessionSetupTest, ...) { viewer()->set_config(config_without_proxy()); ... }

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/glib/ref.hpp"
#include "tests/support/main_loop.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/connection/vyx_connection_viewer_private.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx/proxy.hpp"

namespace viewer::connection::testing {

inline constexpr char kDomain[] = "VYX:viewer";
inline constexpr char kViewerLog[] = "viewer::connection_viewer";
inline constexpr char kImpLog[] = "viewer::connection_viewer::imp";
inline constexpr char kConnect[] = "vyx_client_connect_async";
inline constexpr char kConstructed[] = "vyx_client_constructed";

// A configuration without a proxy (no keyring look-up) after `edit` has changed its fields.
inline std::unique_ptr<config::ConnectionConfig> config_without_proxy(
    const std::function<void(config::ConnectionConfig::Fields&)>& edit = {}) {
  auto config = std::make_unique<config::ConnectionConfig>();
  config->fields.proxy = vyx::Proxy::new_(vyx::ProxyType::None, std::nullopt, 0, std::nullopt, std::nullopt);
  if (edit) edit(config->fields);
  return config;
}

class ViewerWindowTest : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    SessionDialogTest::SetUp();
    if (IsSkipped()) return;
    make_window();
    log().take();
  }

  void TearDown() override {
    close_window();
    viewer_ = {};
    corvanes::testing::drain();
    SessionDialogTest::TearDown();
  }

  // A new window holding a new connection viewer; shown unless the fixture says otherwise.
  void make_window() {
    window_ = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (default_size_.first > 0)
      gtk_window_set_default_size(GTK_WINDOW(window_), default_size_.first, default_size_.second);
    viewer_ = VyxConnectionViewer::create();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(viewer_.get()));
    if (show_window_) gtk_widget_show_all(window_);
    window_made();
  }

  // Destroys the window as the test's own doing (`closing_` is set meanwhile).
  void close_window() {
    closing_ = true;
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
    closing_ = false;
  }

  // Called after each new window and viewer: fixtures watch them here.
  virtual void window_made() {}

  VyxConnectionViewer* viewer() { return viewer_.get(); }
  detail::Private& priv() { return detail::priv(viewer_.get()); }

  // Set by a fixture's constructor: the window's default size and whether set-up shows it.
  std::pair<int, int> default_size_{0, 0};
  bool show_window_ = true;

  GtkWidget* window_ = nullptr;
  corvanes::glib::Ref<VyxConnectionViewer> viewer_;
  bool closing_ = false;
};

}  // namespace viewer::connection::testing
