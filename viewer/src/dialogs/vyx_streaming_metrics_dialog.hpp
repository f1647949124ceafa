#pragma once

// The streaming metrics dialog (class "VyxStreamingMetricsDialog", a GtkDialog with its composite
// template): frame rate, latency, protocol and the bandwidth chart of the session.

#include <gtk/gtk.h>

namespace viewer::dialogs {

struct VyxStreamingMetricsDialog {
  GtkDialog parent_instance;
};

struct VyxStreamingMetricsDialogClass {
  GtkDialogClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_streaming_metrics_dialog_get_type();

}  // namespace viewer::dialogs
