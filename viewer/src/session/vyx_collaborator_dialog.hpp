#pragma once

// The collaborator dialog (class "VyxCollaboratorDialog", a GtkDialog with a header bar and its
// composite template); the application keeps at most one.

#include <gtk/gtk.h>

#include <optional>

#include "common/glib/ref.hpp"
#include "vyx/client.hpp"

namespace viewer::session {

struct VyxCollaboratorDialog {
  GtkDialog parent_instance;

  // A new dialog with "use-header-bar" 1; not shown.
  static corvanes::glib::Ref<VyxCollaboratorDialog> create();
  // Binds the dialog to `client` (or to none).
  void set_client(const std::optional<vyx::Client>& client);
};

struct VyxCollaboratorDialogClass {
  GtkDialogClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_collaborator_dialog_get_type();

}  // namespace viewer::session
