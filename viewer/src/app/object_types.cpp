/*
 * Registers the widget types of several viewer modules with GObject in one call. GObject finds a
 * type by its name only after the type's get_type function has run, so a template naming one of
 * these classes depends on this call having come first. A new class that a template names needs
 * its own line here.
 */
#include "viewer/src/app/object_types.hpp"

#include <gio/gio.h>

#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/connection/vyx_history_entry.hpp"
#include "viewer/src/connection/vyx_login_form.hpp"
#include "viewer/src/connection/vyx_pre_session_viewer.hpp"
#include "viewer/src/connection/vyx_session_selector.hpp"
#include "viewer/src/dialogs/vyx_chart.hpp"
#include "viewer/src/monitors/vyx_secondary_window.hpp"
#include "viewer/src/session/vyx_collaborator_button.hpp"
#include "viewer/src/session/vyx_notification_button.hpp"

namespace viewer::app {

void register_template_types() {
  // g_type_ensure keeps the calls from being optimised away; none of them sets up a class.
  g_type_ensure(dialogs::vyx_chart_get_type());
  g_type_ensure(session::vyx_collaborator_button_get_type());
  g_type_ensure(connection::vyx_connection_form_get_type());
  g_type_ensure(connection::vyx_history_entry_get_type());
  g_type_ensure(connection::vyx_login_form_get_type());
  g_type_ensure(session::vyx_notification_button_get_type());
  g_type_ensure(monitors::vyx_secondary_window_get_type());
  g_type_ensure(connection::vyx_pre_session_viewer_get_type());
  g_type_ensure(connection::vyx_session_selector_get_type());
  g_type_ensure(connection::vyx_connection_viewer_get_type());
  // This type belongs to GIO, not to the viewer; the macro expands to its get_type call, which
  // registers it like the others.
  g_type_ensure(G_TYPE_THEMED_ICON);
}

}  // namespace viewer::app
