#pragma once

// One collaborator of the session (class "VyxCollaboratorListBoxRow", a GtkListBoxRow with its
// composite template), always made with its collaborator: the SDK's text (its own markup) and,
// when the SDK gives it a label, a button that activates the action the SDK names.
//
// Also what the collaborator button and dialog share: their list of rows, the owner rule of
// "Disconnect All", and the action group "collaborators" with "disconnect" (the collaborator id
// as text) that the rows' buttons reach.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "common/glib/ref.hpp"
#include "viewer/src/logging/log.hpp"
#include "vyx/client.hpp"
#include "vyx/collaborator.hpp"

namespace viewer::session {

struct VyxCollaboratorListBoxRow {
  GtkListBoxRow parent_instance;

  static corvanes::glib::Ref<VyxCollaboratorListBoxRow> create(const vyx::Collaborator& collaborator);

  GtkLabel* label() const;
  GtkButton* primary_button() const;
};

struct VyxCollaboratorListBoxRowClass {
  GtkListBoxRowClass parent_class;
};

GType vyx_collaborator_list_box_row_get_type();

// The group's name on the button and on the dialog.
inline constexpr const char kCollaboratorActionGroup[] = "collaborators";

// Binds `model` (of collaborators) to `list_box`, one row per collaborator.
void bind_collaborator_rows(GtkListBox* list_box, GListModel* model);

// "Disconnect All" is offered to the session's owner only, and only with at least 3 entries.
bool offers_disconnect_all(bool is_owner, guint n_collaborators) noexcept;

// Creates the group "collaborators" with "disconnect" ("s") and inserts it on `widget`. The
// action holds the widget weakly and asks `client` for the widget's bound client when it runs;
// without the widget, a client or a text parameter it does nothing.
void install_collaborator_actions(GtkWidget* widget, logging::Target log,
                                  std::function<std::optional<vyx::Client>(GtkWidget* widget)> client);

}  // namespace viewer::session
