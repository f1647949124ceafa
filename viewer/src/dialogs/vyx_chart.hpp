#pragma once

// The bandwidth chart of the streaming metrics dialog (class "VyxChart", a GtkWidget with the CSS
// name "chart"); "bandwidth", "average" and "peak" are read-only.

#include <gtk/gtk.h>

namespace viewer::dialogs {

struct VyxChart {
  GtkWidget parent_instance;
};

struct VyxChartClass {
  GtkWidgetClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_chart_get_type();

}  // namespace viewer::dialogs
