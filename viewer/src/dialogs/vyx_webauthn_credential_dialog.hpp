#pragma once

// The dialog that lets the user pick a security-key credential (class
// "VyxWebauthnCredentialDialog", a GtkDialog with its composite template).

#include <gtk/gtk.h>

namespace viewer::dialogs {

struct VyxWebauthnCredentialDialog {
  GtkDialog parent_instance;
};

struct VyxWebauthnCredentialDialogClass {
  GtkDialogClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_webauthn_credential_dialog_get_type();

}  // namespace viewer::dialogs
