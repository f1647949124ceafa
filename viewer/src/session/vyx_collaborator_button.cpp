#include "viewer/src/session/vyx_collaborator_button.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/logging/log.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

constexpr auto kLog = log::Target::viewer("viewer::collaborator_button::imp");

struct Private {
  GtkButton* disconnect_all_button = nullptr;
  GtkListBox* collaborators_list_box = nullptr;
  glib::Ref<GObject> collaboration;
};

using Def = glib::ClassDef<VyxCollaboratorButton, VyxCollaboratorButtonClass, Private>;

void dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxCollaboratorButton*>(object);
  log::debug(kLog, "Disposing collaborator button");
  Def::priv(self).collaboration.reset();
  Def::parent_class()->dispose(object);
}

void class_init(VyxCollaboratorButtonClass* klass) {
  class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->dispose = dispose;
  class_setup::no_properties(klass);
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/collaborator_button.ui",
                          {{"disconnect_all_button", &Private::disconnect_all_button},
                           {"collaborators_list_box", &Private::collaborators_list_box}});
}

void instance_init(VyxCollaboratorButton* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

GType vyx_collaborator_button_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxCollaboratorButton", GTK_TYPE_MENU_BUTTON, class_init, instance_init});
  });
}

}  // namespace viewer::session
