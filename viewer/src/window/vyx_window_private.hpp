#pragma once

// The streaming window's private state and the steps its source files share: the window, its
// settings and drag-motion (vyx_window.cpp), the actions, toolbar, stored device choices, keyboard
// grab and webcam attach (vyx_window_actions.cpp), fullscreen on one or several monitors, the
// fullscreen header and controls and the reactions to monitor and layout changes
// (vyx_window_fullscreen.cpp), the binding to the session's client (vyx_window_session.cpp), and
// the security-key prompts (vyx_window_webauthn.cpp). Each file connects its own handlers when
// the window is constructed.

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "common/glib/connection_set.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/dialogs/vyx_preferences_dialog.hpp"
#include "viewer/src/dialogs/vyx_streaming_metrics_dialog.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/session/vyx_filestorage_dialog.hpp"
#include "viewer/src/widgets/dialog_keeper.hpp"
#include "viewer/src/window/vyx_monitor_selection_dialog.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "vyx/client.hpp"
#include "vyx/error.hpp"
#include "vyx/gtk.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::window::detail {

inline constexpr auto kImpLog = logging::Target::viewer("viewer::window::imp");
inline constexpr auto kLog = logging::Target::viewer("viewer::window");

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
  // Set while the window itself changes the device actions' states (the reset when a session
  // ends, the restore when one starts): the toolbar buttons that follow the actions report those
  // changes as clicks too, and only a user's click is a choice to keep.
  bool setting_device_states = false;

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
// A client is bound and "enable-metrics-in-toolbar" is set.
bool metrics_in_toolbar_enabled(const VyxWindow* self);
// The microphone buttons' icon and tooltip from the "microphone" action's state.
void update_microphone_button(VyxWindow* self);
// The same for the state `on`, before the action takes it.
void update_microphone_button(VyxWindow* self, bool on);
// Sends the secure attention sequence (nothing without a client).
void send_sas(VyxWindow* self);
// The configuration's prompt-reconnect: true when unset or without a configuration.
bool prompt_reconnect_configured(const VyxWindow* self);
// Attaches the webcam; a failure becomes a notice in the session's notification store.
corvanes::rt::Task<void> attach_webcam_async(vyx::Client client);
// The notice of a failed webcam attach (the four known shared-device codes), else a warning.
void notify_webcam_attach_failed(const vyx::NotificationStore& store, const vyx::Error& error);
// Runs `change` as the window's own change of the device actions' states, which the device
// buttons' click handlers do not store as the user's choice.
template <typename Change>
void set_device_states(VyxWindow* self, Change&& change) {
  bool& setting = priv(self).setting_device_states;
  const bool outer = setting;
  setting = true;
  change();
  setting = outer;
}
// Connects the two settings handlers and the device buttons' click handlers, which keep the
// device state a click selected for the next session, and shows the microphone buttons' state
// (constructed, once the actions are there).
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
// Connects what reveals the fullscreen header: the pointer in the strip across the top of the
// monitor (which the overlay places there), its menus' and the volume popup's visibility
// (constructed).
void connect_fullscreen_header(VyxWindow* self);
// Reveals the fullscreen header while the pointer is in its area or one of its popups is open.
void update_fullscreen_header_reveal(VyxWindow* self);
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
// Security-key prompts: the handlers of the client's security-key channel (the passkey picker is
// VyxWindow::on_webauthn_credential_selection) and of the prompts' answers. Every answer goes to
// the channel of the client the window has when the user answers; without one it is dropped.
void on_webauthn_touch_request(VyxWindow* self, guint32 kind, const char* relying_party);
void on_webauthn_pin_request(VyxWindow* self, bool retry, guint64 attempts_remaining);
void on_webauthn_pin_setup(VyxWindow* self);
void on_webauthn_confirm_registration(VyxWindow* self, const char* account_name, const char* relying_party);
void on_webauthn_complete_request(VyxWindow* self);
void on_webauthn_touch_response(VyxWindow* self, GtkDialog* dialog, int response);
void on_webauthn_pin_response(VyxWindow* self, GtkDialog* dialog, int response, GtkEntryBuffer* pin);
void on_webauthn_new_pin_response(VyxWindow* self, GtkDialog* dialog, int response, GtkEntryBuffer* new_pin,
                                  GtkEntryBuffer* confirmation, GtkLabel* error_label);
void on_webauthn_confirm_registration_response(VyxWindow* self, GtkDialog* dialog, int response);
// The touch prompt's Cancel, after its response: a spinner and a note on the disabled button
// (while the window stands).
void on_webauthn_cancel_clicked(GtkButton* button, GtkLabel* label);

// Follows the connection viewer's client (constructed, once the viewer exists).
void connect_session(VyxWindow* self);
// Binds the toolbar, the actions and the session buttons to `client`'s objects.
void bind_client(VyxWindow* self, const vyx::Client& client);
// Undoes bind_client and hands the session buttons and open dialogs no client.
void unbind_client(VyxWindow* self);
// The toolbar hidden, the device actions back to their defaults, the close confirmation gone.
void reset_state(VyxWindow* self);
// Installs the confirmation of a user's close when the configuration turns prompting off; at
// most one is installed.
void install_close_confirmation(VyxWindow* self);

}  // namespace viewer::window::detail
