#pragma once

// The streaming window's private state and the steps its source files share: the window, its
// settings, header area and drag-motion (vyx_window.cpp), the actions, toolbar, keyboard grab and
// webcam attach (vyx_window_actions.cpp), fullscreen on one or several monitors, the fullscreen
// controls and the reactions to monitor and layout changes (vyx_window_fullscreen.cpp), and the
// binding to the session's client (vyx_window_session.cpp), and the security-key prompts
// (vyx_window_webauthn.cpp).

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "common/glib/connection_set.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/glib/type_registration.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/dialogs/vyx_preferences_dialog.hpp"
#include "viewer/src/dialogs/vyx_streaming_metrics_dialog.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/session/vyx_filestorage_dialog.hpp"
#include "viewer/src/widgets/dialog_keeper.hpp"
#include "viewer/src/window/vyx_monitor_selection_dialog.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "vyx/client.hpp"
#include "vyx/gtk.hpp"

namespace viewer::window::detail {

inline constexpr auto kImpLog = log::Target::viewer("viewer::window::imp");
inline constexpr auto kLog = log::Target::viewer("viewer::window");

struct Private {
  // Template children, in the template's binding order.
  GtkHeaderBar* header_bar = nullptr;
  GtkWidget* volume_button = nullptr;
  GtkWidget* microphone_button = nullptr;
  GtkWidget* webcam_button = nullptr;
  GtkWidget* filestorage_button = nullptr;
  GtkWidget* fullscreen_button = nullptr;
  GtkWidget* fullscreen_menu_button = nullptr;
  GtkWidget* fullscreen_selected_monitors_model_button = nullptr;
  GtkMenuButton* main_menu_button = nullptr;
  GtkWidget* notifications_button = nullptr;
  GtkWidget* collaborator_button = nullptr;
  GtkWidget* metrics_button = nullptr;
  GtkWidget* fps_label = nullptr;
  GtkWidget* latency_label = nullptr;
  GtkWidget* fullscreen_event_box = nullptr;
  GtkHeaderBar* fullscreen_header_bar = nullptr;
  GtkRevealer* fullscreen_header_bar_revealer = nullptr;
  GtkWidget* fullscreen_volume_button = nullptr;
  GtkWidget* fullscreen_microphone_button = nullptr;
  GtkWidget* fullscreen_webcam_button = nullptr;
  GtkWidget* fullscreen_filestorage_button = nullptr;
  GtkMenuButton* fullscreen_main_menu_button = nullptr;
  GtkWidget* fullscreen_notifications_button = nullptr;
  GtkWidget* fullscreen_collaborator_button = nullptr;
  GtkWidget* fullscreen_metrics_button = nullptr;
  GtkWidget* fullscreen_fps_label = nullptr;
  GtkWidget* fullscreen_latency_label = nullptr;
  GtkOverlay* fullscreen_overlay = nullptr;

  // The construct properties.
  corvanes::glib::Ref<GObject> main_menu;
  gint presentation_mode = 0;
  bool kiosk = false;

  // Set the first time the window sees its client connected (the session binding reports it).
  bool connected_reported = false;
  corvanes::glib::Ref<connection::VyxConnectionViewer> connection_viewer;
  // The new state of the last window-state-event; none before the first one.
  std::optional<GdkWindowState> window_state;
  corvanes::glib::Ref<GSettings> window_settings;
  corvanes::glib::Ref<GSettings> connection_settings;
  corvanes::glib::Ref<GSettings> keyboard_settings;

  // The per-window dialogs, each kept until it is destroyed.
  widgets::DialogKeeper<dialogs::VyxStreamingMetricsDialog> streaming_metrics_dialog;
  widgets::DialogKeeper<session::VyxFilestorageDialog> filestorage_dialog;
  widgets::DialogKeeper<dialogs::VyxPreferencesDialog> preferences_dialog;
  widgets::DialogKeeper<VyxMonitorSelectionDialog> monitor_selection_dialog;

  // The close confirmation's delete-event handler, while installed.
  gulong delete_event_handler = 0;
  // The capture protector attached to the window, while the session asks for one.
  std::optional<vyx::CaptureProtection> capture_protector;
  bool disposed = false;
  // Fullscreen asked for right after a move: asked again once the move has landed, since the
  // window manager may drop a fullscreen request that overtakes a move to another place.
  bool fullscreen_after_move = false;
  bool pointer_in_header_area = false;

  // What the window bound and connected on its current client's objects.
  corvanes::glib::ConnectionSet client_set{corvanes::glib::ConnectionSet::Hold::strong};
  // The clients the window watches the status of (one handler each, for the client's life).
  std::vector<corvanes::glib::WeakRef<GObject>> status_watched;

  // The statistics bindings of the toolbar's four labels, made again at every toolbar set-up.
  std::vector<corvanes::glib::Ref<GBinding>> stats_bindings;

  // The security-key prompts, one slot per kind (the PIN and new-PIN dialogs share one): each
  // holds the newest dialog of its kind, open or closed, until a newer one of that kind replaces it.
  corvanes::glib::Ref<GtkWidget> touch_prompt;
  corvanes::glib::Ref<GtkWidget> setup_prompt;
  corvanes::glib::Ref<GtkWidget> pin_prompt;
  corvanes::glib::Ref<GtkWidget> credential_prompt;
};

using Def = corvanes::glib::ClassDef<VyxWindow, VyxWindowClass, Private>;

inline Private& priv(const VyxWindow* self) { return Def::priv(self); }

// Adds the window's actions in their table order, each connected to its handler (constructed).
void add_actions(VyxWindow* self);
// Connects the toolbar's click handlers and the two settings handlers (constructed).
void connect_toolbar_handlers(VyxWindow* self);
// The keyboard grab on a change of the fullscreen state (window-state-event).
void grab_keyboard_for_fullscreen(VyxWindow* self, bool fullscreen);
// The fullscreen state as the last window-state-event gave it.
bool is_fullscreen(const Private& p) noexcept;

// Leaves fullscreen, and forgets a fullscreen request still waiting for a move to land (else the
// move's configure event would take the window back into fullscreen).
void leave_fullscreen(VyxWindow* self);
// The number of monitors of the default display (0 without one).
int monitor_count() noexcept;
// Connects "monitors-changed" of the default screen (constructed).
void connect_monitors_changed(VyxWindow* self, GdkScreen* screen);
// Connects the viewer's "display-config-changed" (constructed).
void connect_display_config_changed(VyxWindow* self, connection::VyxConnectionViewer* viewer);
// "win.fullscreen-all-monitors" and "win.fullscreen-selected-monitors".
void fullscreen_all_monitors(VyxWindow* self);
void fullscreen_selected_monitors(VyxWindow* self);

// Connects the six signals of the client's security-key channel to the prompts' handlers, in
// `set` (binding a client that has the channel).
void connect_webauthn(VyxWindow* self, corvanes::glib::ConnectionSet& set, const vyx::Webauthn& webauthn);

// Follows the connection viewer's client (constructed, once the viewer exists).
void connect_session(VyxWindow* self);
// Installs the confirmation of a user's close when the configuration turns prompting off; at
// most one is installed.
void install_close_confirmation(VyxWindow* self);

}  // namespace viewer::window::detail
