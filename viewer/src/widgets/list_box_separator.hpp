#pragma once

// The header function of the viewer's list boxes (notifications, collaborators, security-key
// credentials, extensions): every row that has a row before it shows a horizontal separator
// above it; the first row has none.
//
//   gtk_list_box_set_header_func(list_box, list_box_separator_header, nullptr, nullptr);

#include <gtk/gtk.h>

namespace viewer::widgets {

// A GtkListBoxUpdateHeaderFunc. A row that already has a header keeps it.
void list_box_separator_header(GtkListBoxRow* row, GtkListBoxRow* before, gpointer user_data);

// Sets list_box_separator_header on `list_box`.
void set_separator_headers(GtkListBox* list_box);

}  // namespace viewer::widgets
