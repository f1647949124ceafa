#include "client/src/dialogs/hide_on_delete.hpp"

#include "common/glib/connect.hpp"

namespace corvanes::dialogs {

void hide_on_delete(GtkWidget* dialog) {
  // The dialog is both sender and receiver, so the handler never outlives it.
  glib::connect(dialog, "delete-event", dialog, [](GtkWidget* self, GdkEvent*) -> bool {
    gtk_widget_hide(self);
    return true;
  });
}

}  // namespace corvanes::dialogs
