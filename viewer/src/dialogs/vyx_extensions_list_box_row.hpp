#pragma once

// One server extension in the about dialog (class "VyxExtensionsListBoxRow", a GtkListBoxRow with
// its composite template), always made with its extension-info record.

#include <gtk/gtk.h>

namespace viewer::dialogs {

struct VyxExtensionsListBoxRow {
  GtkListBoxRow parent_instance;
};

struct VyxExtensionsListBoxRowClass {
  GtkListBoxRowClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_extensions_list_box_row_get_type();

}  // namespace viewer::dialogs
