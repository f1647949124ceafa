#pragma once

// The toolbar's collaborator button (class "VyxCollaboratorButton", a GtkMenuButton with its
// composite template) with the list of the session's collaborators.

#include <gtk/gtk.h>

namespace viewer::session {

struct VyxCollaboratorButton {
  GtkMenuButton parent_instance;
};

struct VyxCollaboratorButtonClass {
  GtkMenuButtonClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_collaborator_button_get_type();

}  // namespace viewer::session
