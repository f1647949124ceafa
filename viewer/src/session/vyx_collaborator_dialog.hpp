#pragma once

// The collaborator dialog (class "VyxCollaboratorDialog", a GtkDialog with a header bar and its
// composite template); the application keeps at most one. It lists the bound session's
// collaborators, offers "Disconnect _All" (response "apply") by the owner rule with the
// ownership read when it was bound, hides on every response and is destroyed when its window is
// closed or its session ends.

#include <gtk/gtk.h>

#include <optional>

#include "common/glib/ref.hpp"
#include "vyx/client.hpp"

namespace viewer::session {

struct VyxCollaboratorDialog {
  GtkDialog parent_instance;

  // A new dialog with "use-header-bar" 1; not shown.
  static corvanes::glib::Ref<VyxCollaboratorDialog> create();

  // Binds the dialog to a session's client, or with none lets go of the bound one.
  void set_client(const std::optional<vyx::Client>& client);
  // The bound client, if any.
  std::optional<vyx::Client> client() const;

  GtkListBox* collaborators_list_box() const;
  GtkButton* disconnect_all_button() const;
};

struct VyxCollaboratorDialogClass {
  GtkDialogClass parent_class;
};

GType vyx_collaborator_dialog_get_type();

}  // namespace viewer::session
