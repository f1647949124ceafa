#pragma once

// One monitor tile of the monitor selection dialog (class "VyxMonitorBin", a GtkBin with its
// composite template): a toggle button exactly "width" by "height" pixels large.

#include <gtk/gtk.h>

namespace viewer::monitors {

struct VyxMonitorBin {
  GtkBin parent_instance;
};

struct VyxMonitorBinClass {
  GtkBinClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_monitor_bin_get_type();

}  // namespace viewer::monitors
