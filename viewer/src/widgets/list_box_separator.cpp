/*
 * Draws the lines between rows through GTK's header callback, which can run repeatedly for the
 * same row as its neighbours change.
 */
#include "viewer/src/widgets/list_box_separator.hpp"

namespace viewer::widgets {

void list_box_separator_header(GtkListBoxRow* row, GtkListBoxRow* before, gpointer) {
  if (!before) {
    // A row that has moved up to first place still carries its old separator.
    if (gtk_list_box_row_get_header(row)) gtk_list_box_row_set_header(row, nullptr);
    return;
  }
  if (gtk_list_box_row_get_header(row)) return;
  GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
  // The list box does not show headers by itself.
  gtk_widget_show(separator);
  gtk_list_box_row_set_header(row, separator);
}

void set_separator_headers(GtkListBox* list_box) {
  gtk_list_box_set_header_func(list_box, &list_box_separator_header, nullptr, nullptr);
}

}  // namespace viewer::widgets
