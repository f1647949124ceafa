#pragma once

// The connection widget's private state and the steps its source files share: the widget and the
// connection road (vyx_connection_viewer.cpp), the set-up once connected
// (vyx_connection_viewer_session_setup.cpp), disconnection, reconnection and failed connections
// (vyx_connection_viewer_reconnection.cpp), the display layouts and secondary windows
// (vyx_connection_viewer_layouts.cpp).

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/glib/connect.hpp"
#include "common/glib/connection_set.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/type_registration.hpp"
#include "common/result.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/config/vyx_endpoint.hpp"
#include "viewer/src/connection/display_layouts.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/logging/log.hpp"
#include "vyx/client.hpp"
#include "vyx/display.hpp"
#include "vyx/gateway_token_provider.hpp"
#include "vyx/reconnection_token_provider.hpp"
#include "vyx/session_target.hpp"

namespace viewer::connection::detail {

inline constexpr auto kLog = logging::Target::viewer("viewer::connection_viewer");
inline constexpr auto kImpLog = logging::Target::viewer("viewer::connection_viewer::imp");

// The reconnection count when the server names none.
inline constexpr std::int64_t kDefaultReconnectionCount = 240;

enum : guint { kPropClient = 1, kPropRequestsLayout, kPropHighPixelDensity };

struct Private {
  // Template children.
  GtkStack* stack = nullptr;
  GtkWidget* pre_session_viewer = nullptr;
  GtkSpinner* spinner = nullptr;
  GtkFrame* spinner_frame = nullptr;
  GtkFrame* disconnecting_spinner_frame = nullptr;
  GtkSpinner* disconnecting_spinner = nullptr;
  GtkFrame* reconnecting_spinner_frame = nullptr;
  GtkSpinner* reconnecting_spinner = nullptr;
  GtkFrame* primary_frame = nullptr;

  corvanes::glib::Ref<GCancellable> cancellable;
  std::optional<vyx::Client> client;
  // Every handler on the current client and its objects, which it keeps alive; disconnected when
  // the client changes.
  corvanes::glib::ConnectionSet bindings{corvanes::glib::ConnectionSet::Hold::strong};
  // Multi-monitor mode: the windows of the further monitors; for each head of the session's
  // layout, the index of its head in the requested layout; the local monitors' layout last asked
  // for.
  std::vector<corvanes::glib::Ref<GtkWidget>> secondary_windows;
  std::vector<std::uint32_t> head_order;
  std::optional<vyx::DisplayLayout> requested_layout;
  std::unique_ptr<config::ConnectionConfig> config;
  // A connection was started (or the viewer reserved for one): later targets take another window.
  bool started = false;
  // The open "Save Connection File" chooser, kept until it answers.
  corvanes::glib::Ref<GtkFileChooserNative> save_chooser;
  ConnectionViewerHooks hooks;

  // Kept fresh while connected; made by the set-up once connected.
  std::optional<vyx::GatewayTokenProvider> gateway_token_provider;
  std::optional<vyx::ReconnectionTokenProvider> reconnection_token_provider;
  // Reconnection: armed by the set-up once connected, disarmed by a disconnecting client.
  bool automatic_reconnection = false;
  std::int64_t max_reconnection_count = kDefaultReconnectionCount;
  // A reconnection loop runs; one at a time. It counts as running until it gives up or a
  // connection of its own is set up; `reconnection_runs` numbers the loops, so that a loop that
  // ends after a later one began leaves the later one's flag alone.
  bool reconnection_in_progress = false;
  std::uint64_t reconnection_runs = 0;
  // Set only while "reconnection-failed" is being emitted: why the session ended.
  std::optional<vyx::DisconnectionReason> reconnection_failure_reason;
  // The custom-channel echo and the printer hook of the set-up once connected: their handler
  // ids, valid while `bindings` still holds them (at most one of each per attached client).
  gulong echo_handler = 0;
  gulong printer_handler = 0;

  // The main window's "window-state-event" handler while the display is ready.
  gulong window_state_handler = 0;
  corvanes::glib::Ref<GtkWidget> tracked_window;
  std::optional<GdkWindowState> last_window_state;

  // The window size last asked for.
  RequestedSize last_window_size;
  bool requests_layout = true;
  bool multi_monitor = false;
  bool high_pixel_density = false;
  bool needs_layout = false;
  bool pending_all_monitor_start = false;
  bool disposed = false;
};

using Def = corvanes::glib::ClassDef<VyxConnectionViewer, VyxConnectionViewerClass, Private>;
using Self = corvanes::glib::Ref<VyxConnectionViewer>;

inline Private& priv(const VyxConnectionViewer* self) { return Def::priv(self); }
inline VyxPreSessionViewer* pre_session(const VyxConnectionViewer* self) {
  return reinterpret_cast<VyxPreSessionViewer*>(priv(self).pre_session_viewer);
}

// ---- vyx_connection_viewer.cpp -----------------------------------------------------------------

void show_connection_page(VyxConnectionViewer* self, GtkWidget* page);
// Names the remote desktop's view in the frame for screen readers and, while its page shows,
// gives it the keyboard focus: `always`, or when nothing that shows has the focus.
void focus_remote_display(VyxConnectionViewer* self, bool always);
// Back to the connection form with `message` (untranslated) as its error, spinners stopped.
void return_to_form(VyxConnectionViewer* self, const char* message);
// Whether a step's result still belongs to the widget: not disposed and, with `client`, that
// client still attached. A dropped result is logged at debug level with `step`.
bool connection_still_current(VyxConnectionViewer* self, const vyx::Client* client, const char* step);
// Emits "reconnection-failed" for a session that ended with `reason`, as the client program is to
// hear it (see VyxConnectionViewer::reconnection_failure_reason).
void emit_reconnection_failed(VyxConnectionViewer* self, vyx::DisconnectionReason reason);
void emit_display_config_changed(VyxConnectionViewer* self);
void emit_multi_monitor_lost(VyxConnectionViewer* self);
void notify_property(VyxConnectionViewer* self, guint property);
// One attempt on the widget's current client: the connecting (or reconnecting) page, then the
// SDK's connection under the widget's cancellable. `on_connected` runs as soon as the SDK
// completes the connection, in the same turn of the main loop in which it reports the connected
// status (the task resumes only a turn later, when a disconnection may have come already); it
// runs only while the widget is alive and the client still attached.
using OnConnected = std::function<void(VyxConnectionViewer*)>;
corvanes::rt::Task<corvanes::Result<void>> connect_endpoint(Self self, vyx::SessionTarget target,
                                                            config::VyxEndpoint endpoint, bool reconnecting,
                                                            OnConnected on_connected);
// Starts (true) or stops following the main window's state while the display is ready.
void register_display_stream_tracker(VyxConnectionViewer* self, bool enable);

// ---- vyx_connection_viewer_layouts.cpp ----------------------------------------------------------

// A one-head layout of the stack's size (times its scale factor with high pixel density), when
// `enabled` and the display's resolution is adaptive; a size at most once in a row.
void request_window_layout(VyxConnectionViewer* self, const vyx::Display& display, bool enabled);
// The first layout of a new client: all monitors (pending the first layout), the window's size
// or the configured resolution.
void request_initial_layout(VyxConnectionViewer* self, const vyx::Client& client);
// The display's notify::adaptive-resolution, notify::layout and "layout-received".
void on_adaptive_resolution_changed(VyxConnectionViewer* self);
void apply_display_config(VyxConnectionViewer* self);
void on_layout_received(VyxConnectionViewer* self, VyxDisplayLayout* layout);
// The writers of "requests-layout" and "high-pixel-density".
void write_requests_layout(VyxConnectionViewer* self, bool value);
void write_high_pixel_density(VyxConnectionViewer* self, bool value);
// Leaves multi-monitor mode: the secondary windows go, the head order and requested layout are
// forgotten.
void destroy_secondary_windows(VyxConnectionViewer* self);

// ---- vyx_connection_viewer_session_setup.cpp -------------------------------------------------

// An attempt connected over `endpoint`: channels, token providers, the reconnection policy and
// the printer hook for the current client.
void on_connection_established(VyxConnectionViewer* self, const config::VyxEndpoint& endpoint);

// ---- vyx_connection_viewer_reconnection.cpp --------------------------------------------------

// The client's notify::status: the page of each status; Disconnected leads to on_disconnected.
void on_client_status_changed(VyxConnectionViewer* self, const vyx::Client& client);
// The road gave up on `client` with `error`.
void on_connect_failed(VyxConnectionViewer* self, const vyx::Client& client, bool prompt_reconnect,
                       const corvanes::Error& error);
// Detaches the client, resets the pre-session screens and shows them.
void show_pre_session_viewer(VyxConnectionViewer* self);
// Closes the session's window, then shows the pre-session screens.
void destroy_client_window(VyxConnectionViewer* self);
// The pre-session screens met a certificate they could not verify.
void on_certificate_error(VyxConnectionViewer* self, const char* host, guint port, GTlsCertificate* certificate,
                          GTlsCertificateFlags flags);

}  // namespace viewer::connection::detail

namespace viewer::connection::connection_viewer {

// The widget's toplevel window; NULL while it is in none.
GtkWindow* toplevel_window(VyxConnectionViewer* self);

}  // namespace viewer::connection::connection_viewer
