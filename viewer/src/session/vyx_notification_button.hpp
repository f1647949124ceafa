#pragma once

// The toolbar's notification button (class "VyxNotificationButton", a GtkMenuButton with its
// composite template): "num-items" (0 to 999) and "needs-attention" describe the session's
// notifications.

#include <gtk/gtk.h>

namespace viewer::session {

struct VyxNotificationButton {
  GtkMenuButton parent_instance;
};

struct VyxNotificationButtonClass {
  GtkMenuButtonClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_notification_button_get_type();

}  // namespace viewer::session
