#pragma once

// A window for one further monitor of a multi-monitor session (class "VyxSecondaryWindow", a bare
// GtkWindow): it carries the session's SDK client in its construct-only, write-only property
// "client", shields itself from screen capture while the client's display asks for that, and
// cannot be closed by the user. The connection viewer owns it: it moves, shows, fullscreens and
// finally destroys it (the window is not added to the application).

#include <gtk/gtk.h>

#include <optional>

#include "common/glib/ref.hpp"
#include "vyx/client.hpp"
#include "vyx/rect.hpp"

namespace viewer::monitors {

struct VyxSecondaryWindow {
  GtkWindow parent_instance;

  // A new top-level window titled `title` (none for no title) with the size of `monitor` (the
  // monitor's rectangle in the local desktop, as the topology gives it) as its default size,
  // holding `client`. Not shown; its x and y are for the caller to move it.
  static corvanes::glib::Ref<VyxSecondaryWindow> create(const char* title, const vyx::Rect& monitor,
                                                        const vyx::Client& client);

  // The client given at construction.
  std::optional<vyx::Client> client() const;
};

struct VyxSecondaryWindowClass {
  GtkWindowClass parent_class;
};

GType vyx_secondary_window_get_type();

}  // namespace viewer::monitors
