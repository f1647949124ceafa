#pragma once

// The shared "delete-event" handler of the client's dialogs (the about dialog and the two
// certificate dialogs): closing such a dialog through the window manager only hides it, so the
// dialog object survives and can be shown again.

#include <gtk/gtk.h>

namespace corvanes::window {

// Hides `dialog` and stops the deletion (true).
bool on_dialog_delete_event(GtkWidget* dialog);

// Connects on_dialog_delete_event to the dialog's "delete-event", holding the dialog weakly:
// once the dialog is gone the default deletion proceeds.
gulong connect_dialog_delete_event(GtkWidget* dialog);

}  // namespace corvanes::window
