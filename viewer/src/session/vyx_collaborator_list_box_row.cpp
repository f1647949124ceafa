/*
 * Builds the rows that show one collaborator each, and holds what the button and the dialog share.
 * A bound model has create_collaborator_row called for its items, and each row gets its item as a
 * construct-only property; `constructed` then ties the item's properties to the label and the
 * button. A click on the row's button activates the action the item names, which GTK looks up
 * through the row's ancestors, where install_collaborator_actions has put its group. That action
 * fetches the widget's current client and hands it the collaborator's id.
 */
#include "viewer/src/session/vyx_collaborator_list_box_row.hpp"

#include <string>
#include <utility>

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/server_text.hpp"
#include "viewer/src/widgets/label_breaks.hpp"
#include "viewer/src/widgets/row_words.hpp"
#include "vyx/collaboration.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

struct CollaboratorRowPrivate {
  GtkLabel* label = nullptr;
  GtkButton* primary_button = nullptr;
  // The row's own reference. A GBinding holds its source only weakly, so this is what keeps the
  // item alive and the row up to date.
  glib::Ref<GObject> collaborator;
};

using CollaboratorRowDef =
    glib::ClassDef<VyxCollaboratorListBoxRow, VyxCollaboratorListBoxRowClass, CollaboratorRowPrivate>;

// Property ids start at 1, as GObject reserves 0.
enum : guint { kPropCollaborator = 1 };

// An action label to the button's "visible": shown for a present, non-empty label.
gboolean action_label_to_visible(GBinding*, const GValue* from, GValue* to, gpointer) {
  const char* text = g_value_get_string(from);
  g_value_set_boolean(to, text && *text);
  // TRUE tells GBinding that `to` is set; after FALSE the button would stay as it was.
  return TRUE;
}

// The collaborator's text to the label, which shows markup: the SDK's markup as it is when it
// parses; a text that does not (a name with "&" or "<" that nobody escaped, bytes that are not
// UTF-8) shows as the plain text it is.
gboolean text_to_markup(GBinding*, const GValue* from, GValue* to, gpointer) {
  // g_value_get_string may be called only on a string value, so any other type counts as no text.
  const char* text = G_VALUE_HOLDS_STRING(from) ? g_value_get_string(from) : nullptr;
  // g_value_set_string copies, so the temporary string may end with this statement.
  g_value_set_string(to, text ? base::markup_or_plain(text).c_str() : nullptr);
  return TRUE;
}

void collaborator_row_constructed(GObject* object) noexcept {
  CollaboratorRowDef::parent_class()->constructed(object);
  CollaboratorRowPrivate& p = CollaboratorRowDef::priv(reinterpret_cast<VyxCollaboratorListBoxRow*>(object));
  if (!p.collaborator) return;  // made without its collaborator: nothing to show
  GObject* source = p.collaborator.get();
  // Each binding copies the present value at once; without this flag the row would stay blank
  // until the collaborator next changed.
  constexpr auto kSync = G_BINDING_SYNC_CREATE;
  widgets::break_without_hyphens(p.label);
  g_object_bind_property_full(source, "text", p.label, "label", kSync, text_to_markup, nullptr, nullptr, nullptr);
  // One source property drives two targets: the button's text here, and below, through the
  // transform, whether the button is shown.
  g_object_bind_property(source, "primary-action-label", p.primary_button, "label", kSync);
  g_object_bind_property_full(source, "primary-action-label", p.primary_button, "visible", kSync,
                              action_label_to_visible, nullptr, nullptr, nullptr);
  // GTK takes the name as "group.action" and the target as the parameter. For the group made below
  // that is "collaborators.disconnect" with a string; while no such action is found, or the target
  // has another type, the button is insensitive.
  g_object_bind_property(source, "primary-action-name", p.primary_button, "action-name", kSync);
  g_object_bind_property(source, "primary-action-target", p.primary_button, "action-target", kSync);
  widgets::name_row_by_its_words(GTK_WIDGET(object), {p.label}, {p.primary_button});
}

void class_init(VyxCollaboratorListBoxRowClass* klass) {
  base::class_setup::require_gtk();
  // A construct-only property is set before `constructed` runs and not again, which lets that
  // method bind once to a fixed source.
  base::class_setup::install_properties<VyxCollaboratorListBoxRow>(
      klass, {
                 {glib::object_param("collaborator", vyx::Collaborator::static_type(),
                                     Param::read_write | Param::construct_only),
                  [](VyxCollaboratorListBoxRow* self, GValue* v) {
                    glib::set_value(v, CollaboratorRowDef::priv(self).collaborator);
                  },
                  [](VyxCollaboratorListBoxRow* self, const GValue* v) {
                    CollaboratorRowDef::priv(self).collaborator = glib::value_object<GObject>(v);
                  }},
             });
  G_OBJECT_CLASS(klass)->constructed = collaborator_row_constructed;
  glib::set_template<CollaboratorRowDef>(
      GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/collaborator_list_box_row.ui",
      {{"label", &CollaboratorRowPrivate::label}, {"primary_button", &CollaboratorRowPrivate::primary_button}});
}

// GObject runs this before it sets the construct properties, so the children are ready when
// `constructed` needs them.
void instance_init(VyxCollaboratorListBoxRow* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

// Every item of a collaboration's model is a collaborator.
GtkWidget* create_collaborator_row(gpointer item, gpointer) {
  // The list box only lends `item`, so the wrapper takes a reference of its own; adopting it would
  // later drop one that belongs to GTK.
  const vyx::Collaborator collaborator(glib::retain_ref(static_cast<VyxCollaborator*>(item)));
  // A full reference: the list box takes it over.
  return GTK_WIDGET(VyxCollaboratorListBoxRow::create(collaborator).release());
}

}  // namespace

corvanes::glib::Ref<VyxCollaboratorListBoxRow> VyxCollaboratorListBoxRow::create(
    const vyx::Collaborator& collaborator) {
  return corvanes::glib::new_object<VyxCollaboratorListBoxRow>(vyx_collaborator_list_box_row_get_type(), "collaborator",
                                                               collaborator.raw());
}

GtkLabel* VyxCollaboratorListBoxRow::label() const { return CollaboratorRowDef::priv(this).label; }
GtkButton* VyxCollaboratorListBoxRow::primary_button() const { return CollaboratorRowDef::priv(this).primary_button; }

GType vyx_collaborator_list_box_row_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return CollaboratorRowDef::register_type(
        {"VyxCollaboratorListBoxRow", GTK_TYPE_LIST_BOX_ROW, class_init, instance_init});
  });
}

// GTK removes the rows already there, builds one for each item and then follows the model's
// changes. Binding a second model replaces the first.
void bind_collaborator_rows(GtkListBox* list_box, GListModel* model) {
  gtk_list_box_bind_model(list_box, model, &create_collaborator_row, nullptr, nullptr);
}

bool offers_disconnect_all(bool is_owner, guint n_collaborators) noexcept { return is_owner && n_collaborators >= 3; }

void install_collaborator_actions(GtkWidget* widget, logging::Target log,
                                  std::function<std::optional<vyx::Client>(GtkWidget* widget)> client) {
  // Both constructors return full references, hence adopt_ref.
  auto group = glib::adopt_ref(g_simple_action_group_new());
  auto action = glib::adopt_ref(g_simple_action_new("disconnect", G_VARIANT_TYPE_STRING));
  glib::connect(action.get(), "activate", widget,
                [weak = glib::WeakRef<GtkWidget>(widget), log, client = std::move(client)](GVariant* parameter) {
                  auto held = weak.lock();
                  // The type is checked before g_variant_get_string, which accepts string variants
                  // only.
                  if (!held || !parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
                  auto bound = client(held.get());
                  if (!bound) return;
                  // `id` points into `parameter`, so it must not be kept beyond this handler.
                  const char* id = g_variant_get_string(parameter, nullptr);
                  logging::debug(log, "Disconnecting collaborator {}", id);
                  bound->collaboration().disconnect_collaborator(id);
                });
  // The map and the widget take references of their own, so the local ones may end here. Inserting
  // under the same name again replaces the former group.
  g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(action.get()));
  gtk_widget_insert_action_group(widget, kCollaboratorActionGroup, G_ACTION_GROUP(group.get()));
}

}  // namespace viewer::session
