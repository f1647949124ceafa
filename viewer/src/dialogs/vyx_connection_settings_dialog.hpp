#pragma once

// The connection-settings dialog (class "VyxConnectionSettingsDialog", a GtkDialog with a header
// bar and its composite template): proxy, transport and ports. Like every dialog it emits
// "response" when the user closes it, whichever way.

#include <gtk/gtk.h>

#include "common/glib/ref.hpp"

namespace viewer::dialogs {

struct VyxConnectionSettingsDialog {
  GtkDialog parent_instance;

  // A new dialog with "use-header-bar" 1; not shown.
  static corvanes::glib::Ref<VyxConnectionSettingsDialog> create();
};

struct VyxConnectionSettingsDialogClass {
  GtkDialogClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_connection_settings_dialog_get_type();

}  // namespace viewer::dialogs
