#include "viewer/src/session/vyx_notification_list_box_row.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "vyx/notification.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

struct Private {
  GtkImage* image_error = nullptr;
  GtkLabel* heading = nullptr;
  GtkLabel* label = nullptr;
  GtkProgressBar* progress_bar = nullptr;
  GtkButton* primary_button = nullptr;
  GtkButton* secondary_button = nullptr;
  glib::Ref<GObject> notification;
};

using Def = glib::ClassDef<VyxNotificationListBoxRow, VyxNotificationListBoxRowClass, Private>;

enum : guint { kPropNotification = 1 };

void class_init(VyxNotificationListBoxRowClass* klass) {
  class_setup::require_gtk();
  class_setup::install_properties<VyxNotificationListBoxRow>(
      klass, {
                 {glib::object_param("notification", vyx::Notification::static_type(),
                                     Param::read_write | Param::construct_only),
                  [](VyxNotificationListBoxRow* self, GValue* v) { glib::set_value(v, Def::priv(self).notification); },
                  [](VyxNotificationListBoxRow* self, const GValue* v) {
                    Def::priv(self).notification = glib::value_object<GObject>(v);
                  }},
             });
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/notification_list_box_row.ui",
                          {{"image_error", &Private::image_error},
                           {"heading", &Private::heading},
                           {"label", &Private::label},
                           {"progress_bar", &Private::progress_bar},
                           {"primary_button", &Private::primary_button},
                           {"secondary_button", &Private::secondary_button}});
}

void instance_init(VyxNotificationListBoxRow* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

GType vyx_notification_list_box_row_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxNotificationListBoxRow", GTK_TYPE_LIST_BOX_ROW, class_init, instance_init});
  });
}

}  // namespace viewer::session
