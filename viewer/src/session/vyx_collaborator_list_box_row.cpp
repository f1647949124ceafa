#include "viewer/src/session/vyx_collaborator_list_box_row.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "vyx/collaborator.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

struct Private {
  GtkLabel* label = nullptr;
  GtkButton* primary_button = nullptr;
  glib::Ref<GObject> collaborator;
};

using Def = glib::ClassDef<VyxCollaboratorListBoxRow, VyxCollaboratorListBoxRowClass, Private>;

enum : guint { kPropCollaborator = 1 };

void class_init(VyxCollaboratorListBoxRowClass* klass) {
  class_setup::require_gtk();
  class_setup::install_properties<VyxCollaboratorListBoxRow>(
      klass, {
                 {glib::object_param("collaborator", vyx::Collaborator::static_type(),
                                     Param::read_write | Param::construct_only),
                  [](VyxCollaboratorListBoxRow* self, GValue* v) { glib::set_value(v, Def::priv(self).collaborator); },
                  [](VyxCollaboratorListBoxRow* self, const GValue* v) {
                    Def::priv(self).collaborator = glib::value_object<GObject>(v);
                  }},
             });
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/collaborator_list_box_row.ui",
                          {{"label", &Private::label}, {"primary_button", &Private::primary_button}});
}

void instance_init(VyxCollaboratorListBoxRow* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

GType vyx_collaborator_list_box_row_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxCollaboratorListBoxRow", GTK_TYPE_LIST_BOX_ROW, class_init, instance_init});
  });
}

}  // namespace viewer::session
