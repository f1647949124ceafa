#pragma once

// One entry of the file-storage browser (class "VyxFilestorageListBoxRow", a GtkListBoxRow with
// its composite template), made with its item, storage, notification store and download folder
// name.

#include <gtk/gtk.h>

namespace viewer::session {

struct VyxFilestorageListBoxRow {
  GtkListBoxRow parent_instance;
};

struct VyxFilestorageListBoxRowClass {
  GtkListBoxRowClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_filestorage_list_box_row_get_type();

}  // namespace viewer::session
