#pragma once

// One in-session notification (class "VyxNotificationListBoxRow", a GtkListBoxRow with its
// composite template), always made with its notification.

#include <gtk/gtk.h>

namespace viewer::session {

struct VyxNotificationListBoxRow {
  GtkListBoxRow parent_instance;
};

struct VyxNotificationListBoxRowClass {
  GtkListBoxRowClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_notification_list_box_row_get_type();

}  // namespace viewer::session
