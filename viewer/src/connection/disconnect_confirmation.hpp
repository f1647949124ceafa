#pragma once

// The dialog that asks before a session is disconnected.

#include <gtk/gtk.h>

namespace viewer::connection {

// A modal question dialog, transient for `parent` and destroyed with it: "_Cancel" (the default)
// and "_Disconnect" (response Yes). Returned unshown; the caller runs and destroys it.
GtkWidget* new_disconnect_confirmation_dialog(GtkWindow* parent);

}  // namespace viewer::connection
