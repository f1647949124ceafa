#pragma once

// The dialog "Full Screen Across Selected Monitors" (class "VyxMonitorSelectionDialog", a
// GtkDialog with its composite template); its tiles go into the fixed container "area".

#include <gtk/gtk.h>

namespace viewer::window {

struct VyxMonitorSelectionDialog {
  GtkDialog parent_instance;
};

struct VyxMonitorSelectionDialogClass {
  GtkDialogClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_monitor_selection_dialog_get_type();

}  // namespace viewer::window
