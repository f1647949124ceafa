#include "viewer/src/window/vyx_monitor_selection_dialog.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"

namespace viewer::window {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

struct Private {
  GtkFixed* area = nullptr;
};

using Def = glib::ClassDef<VyxMonitorSelectionDialog, VyxMonitorSelectionDialogClass, Private>;

void class_init(VyxMonitorSelectionDialogClass* klass) {
  class_setup::require_gtk();
  class_setup::no_properties(klass);
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/monitor_selection_dialog.ui",
                          {{"area", &Private::area}});
}

void instance_init(VyxMonitorSelectionDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

GType vyx_monitor_selection_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxMonitorSelectionDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::window
