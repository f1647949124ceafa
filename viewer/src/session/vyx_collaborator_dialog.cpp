/*
 * Runs the dialog that lists a session's collaborators and lets the owner disconnect them all.
 * set_client binds the rows, decides whether "Disconnect _All" shows, and attaches handlers that
 * repeat the decision when the list changes and close the dialog on the client's status. The rows
 * act through the action group installed at construction, while the dialog's own buttons arrive as
 * responses. Both look up the client in the private bindings at the moment they run, and dispose
 * clears those bindings before the parent class tears down the widgets.
 */
#include "viewer/src/session/vyx_collaborator_dialog.hpp"

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/session/vyx_collaborator_list_box_row.hpp"
#include "viewer/src/widgets/dialog_client_bindings.hpp"
#include "viewer/src/widgets/dialog_handlers.hpp"
#include "viewer/src/widgets/list_box_separator.hpp"
#include "viewer/src/widgets/list_keyboard.hpp"
#include "vyx/collaboration.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

constexpr auto kCollaboratorDialogLog = logging::Target::viewer("viewer::collaborator_dialog::imp");

// The widget pointers belong to the template; instance_init fills them before `constructed` uses
// them.
struct CollaboratorDialogPrivate {
  GtkListBox* collaborators_list_box = nullptr;
  GtkButton* disconnect_all_button = nullptr;
  // The bound client and its handlers ("notify::status", the model's "items-changed").
  widgets::DialogClientBindings bindings;
};

using CollaboratorDialogDef =
    glib::ClassDef<VyxCollaboratorDialog, VyxCollaboratorDialogClass, CollaboratorDialogPrivate>;

// Ownership and model come from the caller because the "items-changed" handler combines the
// ownership read at binding with the model of the moment. `model` is counted, not kept, and must
// not be null.
void apply_owner_rule(VyxCollaboratorDialog* self, bool is_owner, GListModel* model) {
  gtk_widget_set_visible(GTK_WIDGET(CollaboratorDialogDef::priv(self).disconnect_all_button),
                         offers_disconnect_all(is_owner, g_list_model_get_n_items(model)));
}

void collaborator_dialog_constructed(GObject* object) noexcept {
  CollaboratorDialogDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxCollaboratorDialog*>(object);
  // The lookup is asked at each activation, so one installation serves every client the dialog is
  // bound to later.
  install_collaborator_actions(GTK_WIDGET(self), kCollaboratorDialogLog, [](GtkWidget* widget) {
    return reinterpret_cast<VyxCollaboratorDialog*>(widget)->client();
  });
  widgets::set_separator_headers(CollaboratorDialogDef::priv(self).collaborators_list_box);
  // A row disconnected with the focus leaves it to the row in its place, else to the list.
  widgets::keep_keyboard_in_list(CollaboratorDialogDef::priv(self).collaborators_list_box,
                                 {.tab_leaves_the_list = false});
}

void collaborator_dialog_dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxCollaboratorDialog*>(object);
  logging::debug(kCollaboratorDialogLog, "Disposing collaborator dialog");
  // Letting go of the client first keeps its handlers from reaching a dialog whose children are
  // being destroyed.
  self->set_client(std::nullopt);
  CollaboratorDialogDef::parent_class()->dispose(object);
}

// "Disconnect _All" ("apply") disconnects everyone; every response hides the dialog. Closing its
// window (delete-event) hides it too, then GTK destroys it as it does by default.
void response(GtkDialog* dialog, gint response_id) {
  auto* self = reinterpret_cast<VyxCollaboratorDialog*>(dialog);
  if (response_id == GTK_RESPONSE_APPLY) {
    // The client may be unbound by the time the response arrives; the dialog then just hides.
    if (auto client = self->client()) {
      logging::debug(kCollaboratorDialogLog, "Disconnecting all collaborators");
      client->collaboration().disconnect_all_collaborators();
    }
  }
  // Hiding leaves the binding in place, so a dialog shown again still lists the same session.
  gtk_widget_hide(GTK_WIDGET(dialog));
}

void class_init(VyxCollaboratorDialogClass* klass) {
  base::class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->constructed = collaborator_dialog_constructed;
  G_OBJECT_CLASS(klass)->dispose = collaborator_dialog_dispose;
  // This replaces the class's default handler of "response", which GTK runs after the handlers
  // connected in the ordinary way.
  GTK_DIALOG_CLASS(klass)->response = response;
  base::class_setup::no_properties(klass);
  glib::set_template<CollaboratorDialogDef>(
      GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/collaborator_dialog.ui",
      {{"collaborators_list_box", &CollaboratorDialogPrivate::collaborators_list_box},
       {"disconnect_all_button", &CollaboratorDialogPrivate::disconnect_all_button}});
}

void instance_init(VyxCollaboratorDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

corvanes::glib::Ref<VyxCollaboratorDialog> VyxCollaboratorDialog::create() {
  // "use-header-bar" is construct-only in GtkDialog, so it has to be given here and cannot be set
  // afterwards.
  return corvanes::glib::new_object<VyxCollaboratorDialog>(vyx_collaborator_dialog_get_type(), "use-header-bar", 1);
}

void VyxCollaboratorDialog::set_client(const std::optional<vyx::Client>& client) {
  CollaboratorDialogPrivate& p = CollaboratorDialogDef::priv(this);
  // The rule is applied inside this callback, which needs a client, so unbinding leaves the
  // button's visibility as it was.
  p.bindings.bind(client, [&](const vyx::Client& c, widgets::DialogClientBindings::Lists& lists) {
    const vyx::Collaboration collaboration = c.collaboration();
    auto model = collaboration.model();
    bind_collaborator_rows(p.collaborators_list_box, model.get());
    // Ownership is read once, here: the dialog follows it again at its next binding.
    const bool is_owner = collaboration.is_owner();
    // The first decision is made by hand, because "items-changed" tells only of later changes.
    apply_owner_rule(this, is_owner, model.get());
    lists.add_handler(c.raw(), widgets::connect_close_on_client_status(GTK_WIDGET(this), c));
    // The dialog is held weakly, so a model that lives longer does not keep it alive; `is_owner`
    // is copied and stays fixed until the next binding.
    lists.add_handler(model.get(),
                      glib::connect(model.get(), "items-changed", this,
                                    [weak = glib::WeakRef<VyxCollaboratorDialog>(this), is_owner](guint, guint, guint) {
                                      auto dialog = weak.lock();
                                      // A dialog that is gone gives an empty `bound` as well, so
                                      // the one test below covers both cases.
                                      auto bound = dialog ? dialog->client() : std::nullopt;
                                      if (!bound) return;
                                      // The model is asked for again, not captured: a closure
                                      // connected to the model and owning it would keep it alive
                                      // for good.
                                      auto current = bound->collaboration().model();
                                      apply_owner_rule(dialog.get(), is_owner, current.get());
                                    }));
  });
}

std::optional<vyx::Client> VyxCollaboratorDialog::client() const {
  return CollaboratorDialogDef::priv(this).bindings.client();
}

GtkListBox* VyxCollaboratorDialog::collaborators_list_box() const {
  return CollaboratorDialogDef::priv(this).collaborators_list_box;
}
GtkButton* VyxCollaboratorDialog::disconnect_all_button() const {
  return CollaboratorDialogDef::priv(this).disconnect_all_button;
}

GType vyx_collaborator_dialog_get_type() {
  static glib::TypeId id;
  // Registration belongs to the first call; the static id serves the later ones, as a GType name
  // can be taken only once.
  return id.get([] {
    return CollaboratorDialogDef::register_type({"VyxCollaboratorDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::session
