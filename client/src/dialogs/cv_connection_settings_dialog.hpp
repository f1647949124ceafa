#pragma once

// The connection-settings dialog (class "CvConnectionSettingsDialog", a GtkDialog with its
// composite template and its own settings objects of the proxy and streaming schemas).

#include <gtk/gtk.h>

#include "common/glib/ref.hpp"

namespace corvanes::dialogs {

struct CvConnectionSettingsDialog {
  GtkDialog parent_instance;

  // A new dialog with "_Cancel" and "_Save" in a header bar; not shown yet.
  static glib::Ref<CvConnectionSettingsDialog> create();
};

struct CvConnectionSettingsDialogClass {
  GtkDialogClass parent_class;
};

GType cv_connection_settings_dialog_get_type();

}  // namespace corvanes::dialogs
