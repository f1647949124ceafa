#pragma once

// A window for one further monitor of a multi-monitor session (class "VyxSecondaryWindow", a bare
// GtkWindow): it carries the session's SDK client in its construct-only, write-only property
// "client" and cannot be closed by the user. The connection viewer moves, shows and fullscreens
// it.

#include <gtk/gtk.h>

#include <optional>

#include "common/glib/ref.hpp"
#include "vyx/client.hpp"

namespace viewer::monitors {

struct VyxSecondaryWindow {
  GtkWindow parent_instance;

  // A monitor's rectangle in the local desktop, in pixels.
  struct MonitorRect {
    gint x = 0;
    gint y = 0;
    gint width = 0;
    gint height = 0;
  };

  // A new top-level window titled `title` (none for no title) with the rectangle's size as its
  // default size, holding `client`. Not shown.
  static corvanes::glib::Ref<VyxSecondaryWindow> create(const char* title, const MonitorRect& monitor,
                                                        const vyx::Client& client);

  // The client given at construction (none for a window made without one).
  std::optional<vyx::Client> client() const;
};

struct VyxSecondaryWindowClass {
  GtkWindowClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_secondary_window_get_type();

}  // namespace viewer::monitors
