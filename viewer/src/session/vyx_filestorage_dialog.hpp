#pragma once

// The file-storage browser (class "VyxFilestorageDialog", a GtkDialog with its composite
// template).

#include <gtk/gtk.h>

namespace viewer::session {

struct VyxFilestorageDialog {
  GtkDialog parent_instance;
};

struct VyxFilestorageDialogClass {
  GtkDialogClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_filestorage_dialog_get_type();

}  // namespace viewer::session
