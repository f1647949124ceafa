#pragma once

// The streaming window (class "VyxWindow", a GtkApplicationWindow with its composite template):
// the header bar with the session toolbar, a second header bar for fullscreen, and the connection
// viewer that runs the session. It is made with the construct properties "presentation-mode",
// "application" and "main-menu" and creates its connection viewer once it is constructed.

#include <gtk/gtk.h>

#include "common/glib/ref.hpp"
#include "protocol/presentation_mode.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"

namespace viewer::window {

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
};

struct VyxWindowClass {
  GtkApplicationWindowClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_window_get_type();

}  // namespace viewer::window
