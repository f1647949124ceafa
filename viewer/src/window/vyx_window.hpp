#pragma once

// The streaming window (class "VyxWindow", a GtkApplicationWindow with its composite template):
// the header bar with the session toolbar, a second header bar for fullscreen, the window actions
// ("win.<name>") and the connection viewer that runs the session. It is made with the construct
// properties "presentation-mode", "application" and "main-menu" and creates its connection viewer
// once it is constructed.

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "protocol/presentation_mode.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "vyx/client.hpp"
#include "vyx/display.hpp"
#include "vyx/enums.hpp"
#include "vyx/error.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::window {

// The window's actions ("win.<name>"), in the order the window adds them.
extern const std::span<const char* const> kWindowActions;

// What decides which actions are enabled.
struct ActionInputs {
  // The client's status is 2 or 3.
  bool connected = false;
  bool fullscreen = false;
  int monitors = 1;
  bool kiosk = false;
  bool supports_relative_mouse = false;
  bool has_collaborators = false;
  vyx::FeatureStatus filestorage;
  vyx::FeatureStatus playback;
  vyx::FeatureStatus recording;
  vyx::FeatureStatus webcam;
  vyx::FeatureStatus keyboard;
  vyx::FeatureStatus sas;
  vyx::FeatureStatus screenshot_download;
};

struct ActionEnabled {
  const char* name;
  bool enabled;
};

// The enabled flag of every action, in the order the window sets them; "save-connection" and
// "relative-mouse-position" come once more at the end, disabled.
std::array<ActionEnabled, 21> action_enabling(const ActionInputs& inputs);

// The application's single notification and collaborator dialogs: the window's "notifications"
// and "collaborators" actions hand them the window and its client; the application binds its
// dialog to the client, makes it transient for the window and presents it.
struct ApplicationDialogs {
  std::function<void(GtkApplication*, GtkWindow* parent, const vyx::Client&)> open_notifications;
  std::function<void(GtkApplication*, GtkWindow* parent, const vyx::Client&)> open_collaborators;
};
// Set once by the application's class.
void set_application_dialogs(ApplicationDialogs dialogs);

struct VyxWindow {
  GtkApplicationWindow parent_instance;

  // A new window of `application`, not shown yet.
  static corvanes::glib::Ref<VyxWindow> create(GtkApplication* application, corvanes::protocol::PresentationMode mode,
                                               GMenuModel* main_menu);

  // The window's connection viewer: none until the window has been constructed.
  connection::VyxConnectionViewer* connection_viewer() const;
  // The "main-menu" property (none when the window has no menu).
  GMenuModel* main_menu() const;
  corvanes::protocol::PresentationMode presentation_mode() const;
  bool is_kiosk() const;

  // Both header bars' titles, and the metrics buttons' visibility.
  void update_titles();
  // Writes the window's size to the pending window settings, unless it is maximized or
  // fullscreen or no window state was seen yet.
  void save_size();

  // Recomputes every action's enabled flag from the session.
  void update_actions();
  // The window action `name`; a name that is not one of the window's stops the process.
  GSimpleAction* lookup_simple_action(const char* name);
  // The toolbar once the session is established: titles, the fullscreen menu button, the
  // statistics labels.
  void setup_toolbar_handlers(const vyx::Client& client);
  // Shows the fullscreen controls that fit the monitor count while connecting or connected.
  void update_fullscreen_buttons();
  // Fullscreen across the heads of `layout`: the window moves to the primary head's monitor;
  // with two heads or more and a client, the viewer shows the further heads in windows of their
  // own and the layout is requested from the session.
  void fullscreen_on_layout(const vyx::DisplayLayout& layout);
  // The open monitor selection dialog, if any.
  GtkWidget* monitor_selection_dialog() const;

  // The security-key channel's "credential-selection": the passkey picker for `relying_party`
  // (none without a client). Its answer goes to the channel of the client the window has when
  // the user answers.
  void on_webauthn_credential_selection(const char* const* credential_names, const char* relying_party);
};

// Why a new PIN typed as `new_pin` and `confirmation` is refused (the English message), or NULL
// when it may be sent: the two must match, be given, and hold 6 to 63 bytes of UTF-8.
const char* new_pin_problem(std::string_view new_pin, std::string_view confirmation);

// The heads of `layout` one per line, "[x,y, widthxheight]", without a newline after the last.
std::string layout_description(const vyx::DisplayLayout& layout);

struct VyxWindowClass {
  GtkApplicationWindowClass parent_class;
};

GType vyx_window_get_type();

}  // namespace viewer::window
