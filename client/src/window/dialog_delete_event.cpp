/*
 * Closing a dialog hides it: returning true from the "delete-event" handler keeps GTK from going
 * on to destroy the widget.
 */
#include "client/src/window/dialog_delete_event.hpp"

#include "common/glib/connect.hpp"

namespace corvanes::window {

bool on_dialog_delete_event(GtkWidget* dialog) {
  gtk_widget_hide(dialog);
  return true;
}

gulong connect_dialog_delete_event(GtkWidget* dialog) {
  return glib::connect(dialog, "delete-event", dialog, [dialog](GdkEvent*) { return on_dialog_delete_event(dialog); });
}

}  // namespace corvanes::window
