#include "viewer/src/session/vyx_notification_list_box_row.hpp"

#include <string>

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/value.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/server_text.hpp"
#include "viewer/src/widgets/label_breaks.hpp"
#include "viewer/src/widgets/row_words.hpp"
#include "vyx/notification.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

struct NotificationRowPrivate {
  GtkImage* image_error = nullptr;
  GtkLabel* heading = nullptr;
  GtkLabel* label = nullptr;
  GtkProgressBar* progress_bar = nullptr;
  GtkButton* primary_button = nullptr;
  GtkButton* secondary_button = nullptr;
  glib::Ref<GObject> notification;
};

using NotificationRowDef =
    glib::ClassDef<VyxNotificationListBoxRow, VyxNotificationListBoxRowClass, NotificationRowPrivate>;

enum : guint { kPropNotification = 1 };

// "level" to "visible": the error image shows for every level but Info.
gboolean level_to_visible(GBinding*, const GValue* from, GValue* to, gpointer) {
  g_value_set_boolean(to, g_value_get_enum(from) != vyx::NotificationLevel::Info);
  return TRUE;
}

// The notification's heading or text to its label, which shows markup: the text as it is when
// it parses as markup; a text that does not (an "&" or a "<" that nobody escaped, bytes that are
// not UTF-8) shows as the plain text it is.
gboolean text_to_markup(GBinding*, const GValue* from, GValue* to, gpointer) {
  const char* text = g_value_get_string(from);
  g_value_set_string(to, text ? base::markup_or_plain(text).c_str() : nullptr);
  return TRUE;
}

// An action label to the button's "visible": shown for a present, non-empty label.
gboolean label_to_visible(GBinding*, const GValue* from, GValue* to, gpointer) {
  const char* text = g_value_get_string(from);
  g_value_set_boolean(to, text && *text);
  return TRUE;
}

// Gives `button` the notification's action name and target of one button ("primary" or
// "secondary"), both at once. GTK checks a button's target against its action's parameter type
// whenever the name or the target changes; set one after the other, as two bindings would, a
// "Stop" with a (st) target turning into a "Dismiss" with a t target would hold the new name with
// the old target for a moment, and GTK warns of a parameter type mismatch. Without a name GTK
// checks nothing: a new target goes in while the button has none, then the name.
void apply_action(GtkActionable* button, GObject* notification, const char* which) {
  const std::string name_property = std::string(which) + "-action-name";
  const std::string target_property = std::string(which) + "-action-target";
  glib::Unique<gchar> name;
  glib::Unique<GVariant> target;
  g_object_get(notification, name_property.c_str(), name.out(), target_property.c_str(), target.out(), nullptr);
  GVariant* current = gtk_actionable_get_action_target_value(button);
  const bool same_target = target ? current && g_variant_equal(target.get(), current) : !current;
  if (!same_target) {
    gtk_actionable_set_action_name(button, nullptr);
    gtk_actionable_set_action_target_value(button, target.get());
  }
  // The name last (GTK does nothing when it is the button's already).
  gtk_actionable_set_action_name(button, name.get());
}

void apply_progress(VyxNotificationListBoxRow* self) {
  NotificationRowPrivate& p = NotificationRowDef::priv(self);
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

void notification_row_constructed(GObject* object) noexcept {
  NotificationRowDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxNotificationListBoxRow*>(object);
  NotificationRowPrivate& p = NotificationRowDef::priv(self);
  if (!p.notification) return;  // made without its notification: nothing to show
  GObject* source = p.notification.get();
  constexpr auto kSync = G_BINDING_SYNC_CREATE;
  widgets::break_without_hyphens(p.heading);
  widgets::break_without_hyphens(p.label);
  g_object_bind_property_full(source, "heading-text", p.heading, "label", kSync, text_to_markup, nullptr, nullptr,
                              nullptr);
  g_object_bind_property_full(source, "text", p.label, "label", kSync, text_to_markup, nullptr, nullptr, nullptr);
  g_object_bind_property_full(source, "level", p.image_error, "visible", kSync, level_to_visible, nullptr, nullptr,
                              nullptr);
  g_object_bind_property(source, "primary-action-label", p.primary_button, "label", kSync);
  g_object_bind_property_full(source, "primary-action-label", p.primary_button, "visible", kSync, label_to_visible,
                              nullptr, nullptr, nullptr);
  g_object_bind_property(source, "secondary-action-label", p.secondary_button, "label", kSync);
  g_object_bind_property_full(source, "secondary-action-label", p.secondary_button, "visible", kSync, label_to_visible,
                              nullptr, nullptr, nullptr);

  // The action names and targets, each button's two together (apply_action).
  struct Button {
    const char* which;
    GtkButton* widget;
  };
  for (const Button& button : {Button{"primary", p.primary_button}, Button{"secondary", p.secondary_button}}) {
    auto apply = [weak = glib::WeakRef<GtkButton>(button.widget), which = button.which](GObject* sender, GParamSpec*) {
      if (auto alive = weak.lock()) apply_action(GTK_ACTIONABLE(alive.get()), sender, which);
    };
    for (const char* part : {"-action-name", "-action-target"}) {
      glib::connect(source, ("notify::" + std::string(button.which) + part).c_str(), self, apply);
    }
    apply_action(GTK_ACTIONABLE(button.widget), source, button.which);
  }

  glib::connect(source, "notify::progress", self, [weak = glib::WeakRef<VyxNotificationListBoxRow>(self)](GParamSpec*) {
    if (auto row = weak.lock()) apply_progress(row.get());
  });
  apply_progress(self);
  widgets::name_row_by_its_words(GTK_WIDGET(self), {p.heading, p.label}, {p.primary_button, p.secondary_button});
}

void class_init(VyxNotificationListBoxRowClass* klass) {
  base::class_setup::require_gtk();
  base::class_setup::install_properties<VyxNotificationListBoxRow>(
      klass, {
                 {glib::object_param("notification", vyx::Notification::static_type(),
                                     Param::read_write | Param::construct_only),
                  [](VyxNotificationListBoxRow* self, GValue* v) {
                    glib::set_value(v, NotificationRowDef::priv(self).notification);
                  },
                  [](VyxNotificationListBoxRow* self, const GValue* v) {
                    NotificationRowDef::priv(self).notification = glib::value_object<GObject>(v);
                  }},
             });
  G_OBJECT_CLASS(klass)->constructed = notification_row_constructed;
  glib::set_template<NotificationRowDef>(GTK_WIDGET_CLASS(klass),
                                         "/com/ostrel/corvanesclient/ui/notification_list_box_row.ui",
                                         {{"image_error", &NotificationRowPrivate::image_error},
                                          {"heading", &NotificationRowPrivate::heading},
                                          {"label", &NotificationRowPrivate::label},
                                          {"progress_bar", &NotificationRowPrivate::progress_bar},
                                          {"primary_button", &NotificationRowPrivate::primary_button},
                                          {"secondary_button", &NotificationRowPrivate::secondary_button}});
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
    return NotificationRowDef::register_type(
        {"VyxNotificationListBoxRow", GTK_TYPE_LIST_BOX_ROW, class_init, instance_init});
  });
}

}  // namespace viewer::session
