#pragma once

// One collaborator of the session (class "VyxCollaboratorListBoxRow", a GtkListBoxRow with its
// composite template), always made with its collaborator.

#include <gtk/gtk.h>

namespace viewer::session {

struct VyxCollaboratorListBoxRow {
  GtkListBoxRow parent_instance;
};

struct VyxCollaboratorListBoxRowClass {
  GtkListBoxRowClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_collaborator_list_box_row_get_type();

}  // namespace viewer::session
