#pragma once

// One security-key credential (class "VyxWebauthnCredentialListBoxRow", a GtkListBoxRow with its
// composite template), shown by its display name "credential". The name is the remote session's
// text: it is shown as it is, never read as markup.

#include <gtk/gtk.h>

#include <string>

#include "common/glib/ref.hpp"

namespace viewer::dialogs {

struct VyxWebauthnCredentialListBoxRow {
  GtkListBoxRow parent_instance;

  // A row for the credential `name`.
  static corvanes::glib::Ref<VyxWebauthnCredentialListBoxRow> create(const std::string& name);

  GtkLabel* label() const;
};

struct VyxWebauthnCredentialListBoxRowClass {
  GtkListBoxRowClass parent_class;
};

GType vyx_webauthn_credential_list_box_row_get_type();

}  // namespace viewer::dialogs
