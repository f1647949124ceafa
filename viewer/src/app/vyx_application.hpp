#pragma once

// The viewer's application object (class "VyxApplication", a GtkApplication): its command line,
// start-up and shutdown of the process-wide services (the SDK's log and metrics, the logging
// bridge, the style sheet, SASL, the TLS cipher list, root certificates, the resource monitor),
// one streaming window per connection target, the application actions, the single notification
// and collaborator dialogs and the statistics timer.

#include <gtk/gtk.h>

#include <chrono>
#include <memory>

#include "common/glib/ref.hpp"
#include "protocol/presentation_mode.hpp"
#include "viewer/src/app/source_revision.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/config/viewer_version.hpp"
#include "viewer/src/session/vyx_collaborator_dialog.hpp"
#include "viewer/src/session/vyx_notification_dialog.hpp"
#include "viewer/src/window/vyx_window.hpp"

namespace viewer::app {

struct VyxApplication {
  GtkApplication parent_instance;

  // The viewer's application: the viewer's application id and flags (opens files, handles its
  // command line), with the process-wide services brought up at start-up. `viewer_child`: the
  // program runs as the client's streaming child (one process per stream, never the single
  // instance). An application made with g_object_new alone has the windows, actions and
  // dialogs but leaves the process-wide services alone.
  static corvanes::glib::Ref<VyxApplication> create(bool viewer_child = false);

  // Opens one configured window per target, connecting where the configuration names a session.
  void open_targets(GFile** files, int count);
  // The first idle window (realized, a VyxWindow whose connection viewer has no client and was
  // handed no target), presented, else a new one.
  window::VyxWindow* idle_or_new_window();
  // A new window, sized and placed from the saved window state, presented.
  window::VyxWindow* create_window();
  // The configuration for one target (none: without target), or none when the target's
  // connection file failed and no command line is being handled.
  std::unique_ptr<config::ConnectionConfig> build_connection_config(GFile* file);
  // Sends the active window's geometry to the client program; nothing without an active window.
  void send_open_my_corvane();
  // Reports the statistics of the first window with a session client (nothing without one).
  void report_statistics();

  session::VyxNotificationDialog* notification_dialog();
  session::VyxCollaboratorDialog* collaborator_dialog();

  // An installed application action; stops the process ("missing action {}") otherwise.
  GSimpleAction* lookup_simple_action(const char* name);

  corvanes::protocol::PresentationMode presentation_mode() const;
};

struct VyxApplicationClass {
  GtkApplicationClass parent_class;
};

GType vyx_application_get_type();

// The period of the statistics timer installed at start-up (300 seconds); tests shorten it
// before the application starts.
void set_statistics_interval(std::chrono::milliseconds interval);

// The version the viewer reports; the source revision it was built from is source_revision()
// (viewer/src/app/source_revision.hpp).
using config::kViewerVersion;

}  // namespace viewer::app
