#include "viewer/src/session/vyx_notification_list_box_row.hpp"

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "common/glib/weak_ref.hpp"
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

// "level" to "visible": the error image shows for every level but 0.
gboolean level_to_visible(GBinding*, const GValue* from, GValue* to, gpointer) {
  g_value_set_boolean(to, g_value_get_enum(from) != 0);
  return TRUE;
}

// An action label to the button's "visible": shown for a present, non-empty label.
gboolean label_to_visible(GBinding*, const GValue* from, GValue* to, gpointer) {
  const char* text = g_value_get_string(from);
  g_value_set_boolean(to, text && *text);
  return TRUE;
}

void apply_progress(VyxNotificationListBoxRow* self) {
  Private& p = Def::priv(self);
  double progress = -1.0;
  g_object_get(p.notification.get(), "progress", &progress, nullptr);
  GtkWidget* bar = GTK_WIDGET(p.progress_bar);
  if (!progress_shows_bar(progress)) {
    gtk_widget_hide(bar);
    return;
  }
  gtk_widget_show(bar);
  gtk_progress_bar_set_fraction(p.progress_bar, progress);
}

void constructed(GObject* object) noexcept {
  Def::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxNotificationListBoxRow*>(object);
  Private& p = Def::priv(self);
  if (!p.notification) return;  // made without its notification: nothing to show
  GObject* source = p.notification.get();
  constexpr auto kSync = G_BINDING_SYNC_CREATE;
  g_object_bind_property(source, "heading-text", p.heading, "label", kSync);
  g_object_bind_property(source, "text", p.label, "label", kSync);
  g_object_bind_property_full(source, "level", p.image_error, "visible", kSync, level_to_visible, nullptr, nullptr,
                              nullptr);
  g_object_bind_property(source, "primary-action-label", p.primary_button, "label", kSync);
  g_object_bind_property_full(source, "primary-action-label", p.primary_button, "visible", kSync, label_to_visible,
                              nullptr, nullptr, nullptr);
  g_object_bind_property(source, "primary-action-name", p.primary_button, "action-name", kSync);
  g_object_bind_property(source, "primary-action-target", p.primary_button, "action-target", kSync);
  g_object_bind_property(source, "secondary-action-label", p.secondary_button, "label", kSync);
  g_object_bind_property_full(source, "secondary-action-label", p.secondary_button, "visible", kSync, label_to_visible,
                              nullptr, nullptr, nullptr);
  g_object_bind_property(source, "secondary-action-name", p.secondary_button, "action-name", kSync);
  g_object_bind_property(source, "secondary-action-target", p.secondary_button, "action-target", kSync);

  glib::connect(source, "notify::progress", self, [weak = glib::WeakRef<VyxNotificationListBoxRow>(self)](GParamSpec*) {
    if (auto row = weak.lock()) apply_progress(row.get());
  });
  apply_progress(self);
}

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
  G_OBJECT_CLASS(klass)->constructed = constructed;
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

bool progress_shows_bar(double progress) noexcept { return progress > -1.0 && progress < 1.0; }

corvanes::glib::Ref<VyxNotificationListBoxRow> VyxNotificationListBoxRow::create(
    const vyx::Notification& notification) {
  return corvanes::glib::new_object<VyxNotificationListBoxRow>(vyx_notification_list_box_row_get_type(), "notification",
                                                               notification.raw());
}

GType vyx_notification_list_box_row_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxNotificationListBoxRow", GTK_TYPE_LIST_BOX_ROW, class_init, instance_init});
  });
}

}  // namespace viewer::session
