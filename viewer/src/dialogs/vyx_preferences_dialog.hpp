#pragma once

// The per-window preferences dialog (class "VyxPreferencesDialog", a GtkDialog with its composite
// template); its read-only "high-pixel-density" publishes the user's choice.

#include <gtk/gtk.h>

namespace viewer::dialogs {

struct VyxPreferencesDialog {
  GtkDialog parent_instance;
};

struct VyxPreferencesDialogClass {
  GtkDialogClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_preferences_dialog_get_type();

}  // namespace viewer::dialogs
