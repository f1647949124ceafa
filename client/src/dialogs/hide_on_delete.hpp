#pragma once

// Dialogs that survive being closed: the about dialog, the two smart-card certificate dialogs
// and any other dialog the client shows again after the user closed it.

#include <gtk/gtk.h>

namespace corvanes::dialogs {

// Makes closing `dialog` (the title bar's close button, Escape, the window manager) only hide
// it: its "delete-event" handler hides the dialog and stops the deletion, so the dialog object
// stays and can be shown again. The handler holds the dialog weakly; once the dialog is gone
// the default deletion goes ahead.
void hide_on_delete(GtkWidget* dialog);

}  // namespace corvanes::dialogs
