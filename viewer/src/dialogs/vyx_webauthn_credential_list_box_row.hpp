#pragma once

// One security-key credential (class "VyxWebauthnCredentialListBoxRow", a GtkListBoxRow with its
// composite template), shown by its display name "credential".

#include <gtk/gtk.h>

namespace viewer::dialogs {

struct VyxWebauthnCredentialListBoxRow {
  GtkListBoxRow parent_instance;
};

struct VyxWebauthnCredentialListBoxRowClass {
  GtkListBoxRowClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_webauthn_credential_list_box_row_get_type();

}  // namespace viewer::dialogs
