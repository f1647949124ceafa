#pragma once

// The toolbar's collaborator button (class "VyxCollaboratorButton", a GtkMenuButton with its
// composite template) with the list of the session's collaborators in its popover, and
// "Disconnect All" for the owner of a session with at least three of them. Its popover closes
// when the bound client's session ends.

#include <gtk/gtk.h>

#include <optional>

#include "common/glib/ref.hpp"
#include "vyx/client.hpp"

namespace viewer::session {

struct VyxCollaboratorButton {
  GtkMenuButton parent_instance;

  static corvanes::glib::Ref<VyxCollaboratorButton> create();

  // Binds the button to a session's client, or with none lets go of the bound one. The list keeps
  // the last collaboration's model after unbinding.
  void bind_collaboration(const std::optional<vyx::Client>& client);
  // The bound client, if any.
  std::optional<vyx::Client> client() const;

  GtkListBox* collaborators_list_box() const;
  GtkButton* disconnect_all_button() const;
};

struct VyxCollaboratorButtonClass {
  GtkMenuButtonClass parent_class;
};

GType vyx_collaborator_button_get_type();

}  // namespace viewer::session
