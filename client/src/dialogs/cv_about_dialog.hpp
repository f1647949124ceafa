#pragma once

// The about dialog (class "CvAboutDialog", a GtkDialog with its composite template).

#include <gtk/gtk.h>

#include "common/glib/ref.hpp"

namespace corvanes::dialogs {

struct CvAboutDialog {
  GtkDialog parent_instance;

  // A new dialog with its buttons and title in a header bar; not shown yet.
  static glib::Ref<CvAboutDialog> create();
};

struct CvAboutDialogClass {
  GtkDialogClass parent_class;
};

GType cv_about_dialog_get_type();

}  // namespace corvanes::dialogs
