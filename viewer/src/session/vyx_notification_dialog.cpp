#include "viewer/src/session/vyx_notification_dialog.hpp"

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

constexpr auto kLog = log::Target::viewer("viewer::notification_dialog::imp");

struct Private {
  GtkListBox* notifications_list_box = nullptr;
  glib::Ref<GObject> client;
};

using Def = glib::ClassDef<VyxNotificationDialog, VyxNotificationDialogClass, Private>;

void dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxNotificationDialog*>(object);
  log::debug(kLog, "Disposing notification dialog");
  Def::priv(self).client.reset();
  Def::parent_class()->dispose(object);
}

void class_init(VyxNotificationDialogClass* klass) {
  class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->dispose = dispose;
  class_setup::no_properties(klass);
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/notification_dialog.ui",
                          {{"notifications_list_box", &Private::notifications_list_box}});
}

void instance_init(VyxNotificationDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

corvanes::glib::Ref<VyxNotificationDialog> VyxNotificationDialog::create() {
  return corvanes::glib::new_object<VyxNotificationDialog>(vyx_notification_dialog_get_type(), "use-header-bar", 1);
}

GType vyx_notification_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxNotificationDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::session
