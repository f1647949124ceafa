#pragma once

// The notification dialog (class "VyxNotificationDialog", a GtkDialog with a header bar and its
// composite template); the application keeps at most one.

#include <gtk/gtk.h>

#include "common/glib/ref.hpp"

namespace viewer::session {

struct VyxNotificationDialog {
  GtkDialog parent_instance;

  // A new dialog with "use-header-bar" 1; not shown.
  static corvanes::glib::Ref<VyxNotificationDialog> create();
};

struct VyxNotificationDialogClass {
  GtkDialogClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_notification_dialog_get_type();

}  // namespace viewer::session
