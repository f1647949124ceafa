#include "viewer/src/session/vyx_notification_button.hpp"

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

constexpr auto kLog = log::Target::viewer("viewer::notification_button::imp");

struct Private {
  GtkButton* clear_all_button = nullptr;
  GtkListBox* notifications_list_box = nullptr;
  guint num_items = 0;
  bool needs_attention = false;
  glib::Ref<GObject> client;
};

using Def = glib::ClassDef<VyxNotificationButton, VyxNotificationButtonClass, Private>;

enum : guint { kPropNumItems = 1, kPropNeedsAttention };

void dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxNotificationButton*>(object);
  log::debug(kLog, "Disposing notification button");
  Def::priv(self).client.reset();
  Def::parent_class()->dispose(object);
}

void class_init(VyxNotificationButtonClass* klass) {
  class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->dispose = dispose;
  class_setup::install_properties<VyxNotificationButton>(
      klass,
      {
          {glib::uint_param("num-items", 0, 999, 0, Param::read_write | Param::explicit_notify),
           [](VyxNotificationButton* self, GValue* v) { g_value_set_uint(v, Def::priv(self).num_items); },
           [](VyxNotificationButton* self, const GValue* v) {
             auto value = g_value_get_uint(v);
             Private& p = Def::priv(self);
             if (p.num_items == value) return;
             p.num_items = std::move(value);
             glib::Properties<VyxNotificationButton>::notify(self, kPropNumItems);
           }},
          {glib::bool_param("needs-attention", false, Param::read_write | Param::explicit_notify),
           [](VyxNotificationButton* self, GValue* v) { g_value_set_boolean(v, Def::priv(self).needs_attention); },
           [](VyxNotificationButton* self, const GValue* v) {
             auto value = g_value_get_boolean(v) != FALSE;
             Private& p = Def::priv(self);
             if (p.needs_attention == value) return;
             p.needs_attention = std::move(value);
             glib::Properties<VyxNotificationButton>::notify(self, kPropNeedsAttention);
           }},
      });
  glib::set_template<Def>(
      GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/notification_button.ui",
      {{"clear_all_button", &Private::clear_all_button}, {"notifications_list_box", &Private::notifications_list_box}});
}

void instance_init(VyxNotificationButton* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

GType vyx_notification_button_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxNotificationButton", GTK_TYPE_MENU_BUTTON, class_init, instance_init});
  });
}

}  // namespace viewer::session
