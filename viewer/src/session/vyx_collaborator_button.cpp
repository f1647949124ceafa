/*
 * Runs the menu button whose popover lists a session's collaborators. Construction wires up the
 * row actions, the list's headers and keyboard handling, and the click on "Disconnect All";
 * bind_collaboration then fills the list and attaches handlers to the client, its model and its
 * collaboration. A change of the list or of ownership leads to apply_owner_rule, which reads both
 * anew and shows or hides the button. Clicks and row actions look up the client in the private
 * bindings when they run, so they do nothing while none is bound.
 */
#include "viewer/src/session/vyx_collaborator_button.hpp"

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
#include "viewer/src/widgets/list_box_separator.hpp"
#include "viewer/src/widgets/list_keyboard.hpp"
#include "viewer/src/widgets/menu_button_handlers.hpp"
#include "viewer/src/widgets/popover_list_fit.hpp"
#include "viewer/src/widgets/vyx_list_scrolled_window.hpp"
#include "vyx/collaboration.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

constexpr auto kCollaboratorButtonLog = logging::Target::viewer("viewer::collaborator_button::imp");

// The widget pointers are borrowed from the template and stay null until instance_init has built
// it.
struct CollaboratorButtonPrivate {
  GtkButton* disconnect_all_button = nullptr;
  GtkListBox* collaborators_list_box = nullptr;
  // The bound client and its handlers ("notify::status", the model's "items-changed", the
  // collaboration's "notify::is-owner").
  widgets::DialogClientBindings bindings;
};

using CollaboratorButtonDef =
    glib::ClassDef<VyxCollaboratorButton, VyxCollaboratorButtonClass, CollaboratorButtonPrivate>;

// The owner rule with the collaboration's current ownership and list.
void apply_owner_rule(VyxCollaboratorButton* self) {
  CollaboratorButtonPrivate& p = CollaboratorButtonDef::priv(self);
  const auto& client = p.bindings.client();
  // With no client bound the button keeps the visibility it last had.
  if (!client) return;
  const vyx::Collaboration collaboration = client->collaboration();
  auto model = collaboration.model();
  gtk_widget_set_visible(GTK_WIDGET(p.disconnect_all_button),
                         offers_disconnect_all(collaboration.is_owner(), g_list_model_get_n_items(model.get())));
}

void disconnect_all(VyxCollaboratorButton* self) {
  // client() returns a value, not a reference into the bindings, so a rebinding during the call
  // below cannot pull it away.
  auto client = self->client();
  if (!client) return;
  logging::debug(kCollaboratorButtonLog, "Disconnecting all collaborators");
  client->collaboration().disconnect_all_collaborators();
}

void collaborator_button_constructed(GObject* object) noexcept {
  CollaboratorButtonDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxCollaboratorButton*>(object);
  CollaboratorButtonPrivate& p = CollaboratorButtonDef::priv(self);
  // Installed once for the widget's life: the lookup runs at each activation, so the actions
  // follow a later rebinding.
  install_collaborator_actions(GTK_WIDGET(self), kCollaboratorButtonLog, [](GtkWidget* widget) {
    return reinterpret_cast<VyxCollaboratorButton*>(widget)->client();
  });
  widgets::set_separator_headers(p.collaborators_list_box);
  // A row disconnected with the focus leaves it to the row in its place, else to this button.
  widgets::keep_keyboard_in_list(
      p.collaborators_list_box,
      {.tab_leaves_the_list = false, .fallback = [weak = glib::WeakRef<VyxCollaboratorButton>(self)]() -> GtkWidget* {
         auto alive = weak.lock();
         return alive ? GTK_WIDGET(alive.get()) : nullptr;
       }});
  // The scrolled window has no private field; it is found by walking up from the list box, so the
  // template must keep the list inside one.
  widgets::keep_popover_list_in_window(
      GTK_MENU_BUTTON(self),
      GTK_SCROLLED_WINDOW(gtk_widget_get_ancestor(GTK_WIDGET(p.collaborators_list_box), GTK_TYPE_SCROLLED_WINDOW)));
  // The handler sits on a child of this button, so a strong reference in it would form a cycle
  // that keeps both alive.
  glib::connect(p.disconnect_all_button, "clicked", self, [weak = glib::WeakRef<VyxCollaboratorButton>(self)] {
    if (auto button = weak.lock()) disconnect_all(button.get());
  });
}

void collaborator_button_dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxCollaboratorButton*>(object);
  logging::debug(kCollaboratorButtonLog, "Disposing collaborator button");
  // Unbinding goes ahead of the parent's dispose, while the template's children are still there.
  self->bind_collaboration(std::nullopt);
  CollaboratorButtonDef::parent_class()->dispose(object);
}

void class_init(VyxCollaboratorButtonClass* klass) {
  base::class_setup::require_gtk();
  // The template names it.
  g_type_ensure(widgets::vyx_list_scrolled_window_get_type());
  G_OBJECT_CLASS(klass)->constructed = collaborator_button_constructed;
  G_OBJECT_CLASS(klass)->dispose = collaborator_button_dispose;
  base::class_setup::no_properties(klass);
  // Each id must match an object in the UI resource; renaming one means changing both places.
  glib::set_template<CollaboratorButtonDef>(
      GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/collaborator_button.ui",
      {{"disconnect_all_button", &CollaboratorButtonPrivate::disconnect_all_button},
       {"collaborators_list_box", &CollaboratorButtonPrivate::collaborators_list_box}});
}

void instance_init(VyxCollaboratorButton* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

corvanes::glib::Ref<VyxCollaboratorButton> VyxCollaboratorButton::create() {
  return corvanes::glib::new_object<VyxCollaboratorButton>(vyx_collaborator_button_get_type());
}

void VyxCollaboratorButton::bind_collaboration(const std::optional<vyx::Client>& client) {
  CollaboratorButtonPrivate& p = CollaboratorButtonDef::priv(this);
  // What belongs to one client is registered in `lists` beside the object it is connected to, so
  // that it can be let go with that client.
  p.bindings.bind(client, [&](const vyx::Client& c, widgets::DialogClientBindings::Lists& lists) {
    const vyx::Collaboration collaboration = c.collaboration();
    auto model = collaboration.model();
    bind_collaborator_rows(p.collaborators_list_box, model.get());
    lists.add_handler(c.raw(), widgets::connect_untoggle_on_disconnect(GTK_MENU_BUTTON(this), c));
    const glib::WeakRef<VyxCollaboratorButton> weak(this);
    // Going from 2 entries to 3 shows the button to an owner, and going back to 2 hides it.
    lists.add_handler(model.get(), glib::connect(model.get(), "items-changed", this, [weak](guint, guint, guint) {
                        if (auto button = weak.lock()) apply_owner_rule(button.get());
                      }));
    // Ownership can change while the list stays the same length, so it needs a handler of its own.
    lists.add_handler(collaboration.raw(),
                      glib::connect(collaboration.raw(), "notify::is-owner", this, [weak](GParamSpec*) {
                        if (auto button = weak.lock()) apply_owner_rule(button.get());
                      }));
  });
  // Run once by hand, since the handlers above report later changes only: an owner bound to a
  // session that already has three entries would otherwise not get the button.
  apply_owner_rule(this);
}

std::optional<vyx::Client> VyxCollaboratorButton::client() const {
  return CollaboratorButtonDef::priv(this).bindings.client();
}

GtkListBox* VyxCollaboratorButton::collaborators_list_box() const {
  return CollaboratorButtonDef::priv(this).collaborators_list_box;
}
GtkButton* VyxCollaboratorButton::disconnect_all_button() const {
  return CollaboratorButtonDef::priv(this).disconnect_all_button;
}

GType vyx_collaborator_button_get_type() {
  // The static holder keeps the id between calls, as a GType name can be registered only once in a
  // process.
  static glib::TypeId id;
  return id.get([] {
    return CollaboratorButtonDef::register_type(
        {"VyxCollaboratorButton", GTK_TYPE_MENU_BUTTON, class_init, instance_init});
  });
}

}  // namespace viewer::session
