#pragma once

// The connection widget (class "VyxConnectionViewer", a GtkBin with its composite template): a
// stack of the pre-session screens, the spinners of the connection road and the frame of the
// session's display. The streaming window speaks to it through "client", "requests-layout" and
// "high-pixel-density" and its signals "display-config-changed", "multi-monitor-lost" and
// "reconnection-failed".
//
// It owns the session's SDK client and the connection configuration, attaches its handlers to
// each new client, and runs the connection road: an optional QUIC reachability probe, the
// endpoint list and its probe, then one attempt per endpoint, each with a new client, until one
// connects. It decides the display layouts: a layout that follows the widget's size or the
// configured resolution in one window, or the session spread over the local monitors with one
// secondary window per further monitor.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/result.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/config/vyx_endpoint.hpp"
#include "vyx/client.hpp"
#include "vyx/display.hpp"
#include "vyx/session_target.hpp"

namespace viewer::connection {

struct VyxConnectionViewer;
struct VyxPreSessionViewer;

// Observers of the connection road's two ends (tests and benchmarks); each one may be empty.
struct ConnectionViewerHooks {
  // An attempt connected over `endpoint`; the road gave up (client, prompt-reconnect flag,
  // error). Called after the widget's own handling.
  std::function<void(VyxConnectionViewer*, const config::VyxEndpoint&)> connection_established;
  std::function<void(VyxConnectionViewer*, const vyx::Client&, bool, const corvanes::Error&)> connect_failed;
};

struct VyxConnectionViewer {
  GtkBin parent_instance;

  // A new connection viewer, without a client.
  static corvanes::glib::Ref<VyxConnectionViewer> create();

  // The session's SDK client, or none.
  std::optional<vyx::Client> client() const;
  // Makes `client` (none to detach) the widget's client: the old one's display is unmapped and
  // its handlers disconnected, the new one's connected; "client" is notified on every attachment.
  void set_client(const std::optional<vyx::Client>& client);
  bool requests_layout() const;
  void set_requests_layout(bool requests);
  bool high_pixel_density() const;
  void set_high_pixel_density(bool enabled);

  // Hands the configuration to the pre-session screens and keeps it (none: no connection data
  // and the held one stays). A true high-pixel-density choice is stored and notified.
  void set_config(std::unique_ptr<config::ConnectionConfig> config);
  // The configuration, or NULL.
  config::ConnectionConfig* config() const;
  // Whether the session reconnects by itself after a transport error (armed by the set-up once
  // connected, disarmed by a disconnecting client).
  bool automatic_reconnection() const;
  // While "reconnection-failed" runs: the disconnection reason of the session that ended, as the
  // client program hears it without reconnection (the client's own reason when the session ended
  // for another cause than a lost transport; TransportError when the reconnection gave up after
  // one). None at any other time.
  std::optional<vyx::DisconnectionReason> reconnection_failure_reason() const;
  // Whether the display is spread over secondary windows.
  bool multi_monitor() const;

  // Asks the client's display for one head of the configured "resolution" (nothing without a
  // client or for a 0 in it).
  void request_resolution_layout();
  // With a layout of the local monitors: enters multi-monitor mode (nothing when already in it)
  // by comparing the session's layout with it; the caller asks the display for the layout. With
  // none: leaves the mode, all heads back in the widget's frame (nothing when not in it).
  // "display-config-changed" follows either way.
  void set_multi_monitor_layout(const std::optional<vyx::DisplayLayout>& layout);
  // Enters multi-monitor mode for `client_layout` when the display has a layout: on a match the
  // secondary windows are built at once, otherwise the layout is asked for when `request`.
  void request_layout(bool request, const vyx::DisplayLayout& client_layout);
  VyxPreSessionViewer* pre_session_viewer() const;
  // The stack page shown ("pre_session_viewer", "spinner_frame", ...).
  const char* visible_page() const;
  // The widget's cancellable; cancelled at disposal.
  GCancellable* cancellable() const;
  ConnectionViewerHooks& hooks();

  // The client pointer's relative-position mode; false and nothing without a client.
  bool uses_relative_mouse_position() const;
  void set_uses_relative_mouse_position(bool relative);
  // Transport selection Auto and the client's transport QUIC; needs a client and a configuration.
  bool is_auto_quic_connection() const;
  // Lets the user save the configuration as a connection file.
  void save_connection_file();
  // A printed file is ready on `client`: logs it and adds the printed-file notification, with its
  // "Open It" and "Discard" actions, to the client's notification store.
  void on_file_printed(const vyx::Client& client, std::string_view file_name);
  // The client's idle warning: a deadline shows (or replaces) the desktop notification of the
  // client's session, none withdraws it.
  static void on_idle_warning(const vyx::Client& client, GDateTime* deadline);
  // Sends a custom-channel message back on its channel; a failure is logged.
  static void echo_custom_channel_message(const vyx::Client& client, VyxChannelName* channel, GBytes* message);

  // The configuration's own session target (session id and token both set), or none.
  std::optional<vyx::SessionTarget> session_target_from_config() const;
  // Starts the connection road to `target`.
  void connect_to_target(vyx::SessionTarget target);
  // Starts the connection the configuration names: to its session target when it names one with
  // its token, else through the pre-session screens. The viewer counts as started from here on.
  void start();
  // Counts the viewer as started before its connection starts (it waits for something first).
  void reserve();
  // Whether the connection was started, or the viewer was reserved for one.
  bool started() const;
};

struct VyxConnectionViewerClass {
  GtkBinClass parent_class;
};

GType vyx_connection_viewer_get_type();

}  // namespace viewer::connection
