#include "viewer/src/session/vyx_collaborator_dialog.hpp"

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

constexpr auto kLog = log::Target::viewer("viewer::collaborator_dialog::imp");

struct Private {
  GtkListBox* collaborators_list_box = nullptr;
  GtkButton* disconnect_all_button = nullptr;
  glib::Ref<GObject> client;
};

using Def = glib::ClassDef<VyxCollaboratorDialog, VyxCollaboratorDialogClass, Private>;

void dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxCollaboratorDialog*>(object);
  log::debug(kLog, "Disposing collaborator dialog");
  Def::priv(self).client.reset();
  Def::parent_class()->dispose(object);
}

void class_init(VyxCollaboratorDialogClass* klass) {
  class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->dispose = dispose;
  class_setup::no_properties(klass);
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/collaborator_dialog.ui",
                          {{"collaborators_list_box", &Private::collaborators_list_box},
                           {"disconnect_all_button", &Private::disconnect_all_button}});
}

void instance_init(VyxCollaboratorDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

corvanes::glib::Ref<VyxCollaboratorDialog> VyxCollaboratorDialog::create() {
  return corvanes::glib::new_object<VyxCollaboratorDialog>(vyx_collaborator_dialog_get_type(), "use-header-bar", 1);
}

void VyxCollaboratorDialog::set_client(const std::optional<vyx::Client>&) {}

GType vyx_collaborator_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxCollaboratorDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::session
