#include "viewer/src/session/vyx_notification_button.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/session/notification_actions.hpp"
#include "viewer/src/session/notification_list_model.hpp"
#include "viewer/src/widgets/dialog_client_bindings.hpp"
#include "viewer/src/widgets/list_box_separator.hpp"
#include "viewer/src/widgets/menu_button_handlers.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

constexpr auto kNotificationButtonLog = logging::Target::viewer("viewer::notification_button::imp");

struct NotificationButtonPrivate {
  GtkButton* clear_all_button = nullptr;
  GtkListBox* notifications_list_box = nullptr;
  guint num_items = 0;
  bool needs_attention = false;
  // The bound client and its one handler ("notify::status").
  widgets::DialogClientBindings bindings;
};

using NotificationButtonDef =
    glib::ClassDef<VyxNotificationButton, VyxNotificationButtonClass, NotificationButtonPrivate>;

enum : guint { kPropNumItems = 1, kPropNeedsAttention };

// The popover's scrolled window ("VyxNotificationScrolledWindow"): as tall as the list's rows
// at the width the list is given, up to "max-content-height", then it scrolls. GTK's scrolled
// window answers a height for a width with its height for any width, for which the list lays its
// rows out at their natural width: every label on one line. A popover takes its natural height,
// so a text that wraps in the list's real width would be cut and scroll.
struct NotificationScrolledWindow {
  GtkScrolledWindow parent_instance;
};
struct NotificationScrolledWindowClass {
  GtkScrolledWindowClass parent_class;
};
using NotificationScrolledWindowDef = glib::ClassDef<NotificationScrolledWindow, NotificationScrolledWindowClass>;

void scrolled_height_for_width(GtkWidget* widget, int width, int* minimum, int* natural) noexcept {
  GtkWidgetClass* parent = NotificationScrolledWindowDef::parent_class<GtkWidgetClass>();
  int least = 0;
  int wanted = 0;
  parent->get_preferred_height_for_width(widget, width, &least, &wanted);
  auto* scrolled = GTK_SCROLLED_WINDOW(widget);
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(widget));
  if (content && gtk_widget_get_visible(content) && gtk_scrolled_window_get_propagate_natural_height(scrolled)) {
    // The content's width: the width given less the room around the content (frame, a scroll
    // bar that takes room), which is what the least widths of the two tell apart.
    int own_least_width = 0;
    int content_least_width = 0;
    parent->get_preferred_width(widget, &own_least_width, nullptr);
    gtk_widget_get_preferred_width(content, &content_least_width, nullptr);
    const int content_width = std::max(content_least_width, width - (own_least_width - content_least_width));
    int at_any_width = 0;
    int at_width = 0;
    gtk_widget_get_preferred_height(content, nullptr, &at_any_width);
    gtk_widget_get_preferred_height_for_width(content, content_width, nullptr, &at_width);
    // The parent's natural height holds the content's, limited to the content heights allowed.
    const int lowest = std::max(gtk_scrolled_window_get_min_content_height(scrolled), 0);
    const int most = gtk_scrolled_window_get_max_content_height(scrolled);
    const auto limited = [&](int height) { return std::max(lowest, most >= 0 ? std::min(height, most) : height); };
    wanted = std::max(least, wanted - limited(at_any_width) + limited(at_width));
  }
  if (minimum) *minimum = least;
  if (natural) *natural = wanted;
}

GType notification_scrolled_window_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return NotificationScrolledWindowDef::register_type(
        {"VyxNotificationScrolledWindow", GTK_TYPE_SCROLLED_WINDOW, [](NotificationScrolledWindowClass* klass) {
           GTK_WIDGET_CLASS(klass)->get_preferred_height_for_width = scrolled_height_for_width;
         }});
  });
}

void clear_all(VyxNotificationButton* self) {
  if (auto client = self->client()) client->notification_store().clear_all();
}

void notification_button_constructed(GObject* object) noexcept {
  NotificationButtonDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxNotificationButton*>(object);
  NotificationButtonPrivate& p = NotificationButtonDef::priv(self);
  install_notification_actions(
      GTK_WIDGET(self), kNotificationButtonLog,
      {.client = [](GtkWidget* widget) { return reinterpret_cast<VyxNotificationButton*>(widget)->client(); },
       // From the toolbar a print opens over no parent window.
       .parent = [](GtkWidget*) -> GtkWindow* { return nullptr; }});
  widgets::set_separator_headers(p.notifications_list_box);
  glib::connect(p.clear_all_button, "clicked", self, [weak = glib::WeakRef<VyxNotificationButton>(self)] {
    if (auto button = weak.lock()) clear_all(button.get());
  });
}

void notification_button_dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxNotificationButton*>(object);
  logging::debug(kNotificationButtonLog, "Disposing notification button");
  self->set_client(std::nullopt);
  NotificationButtonDef::parent_class()->dispose(object);
}

void set_needs_attention_classes(VyxNotificationButton* self, bool needs_attention) {
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(self));
  gtk_style_context_remove_class(style, needs_attention ? "suggested-action" : "destructive-action");
  gtk_style_context_add_class(style, needs_attention ? "destructive-action" : "suggested-action");
}

void class_init(VyxNotificationButtonClass* klass) {
  base::class_setup::require_gtk();
  // The template names it.
  g_type_ensure(notification_scrolled_window_get_type());
  G_OBJECT_CLASS(klass)->dispose = notification_button_dispose;
  base::class_setup::install_properties<VyxNotificationButton>(
      klass, {
                 {glib::uint_param("num-items", 0, 999, 0, Param::read_write | Param::explicit_notify),
                  [](VyxNotificationButton* self, GValue* v) {
                    g_value_set_uint(v, NotificationButtonDef::priv(self).num_items);
                  },
                  [](VyxNotificationButton* self, const GValue* v) {
                    auto value = g_value_get_uint(v);
                    NotificationButtonPrivate& p = NotificationButtonDef::priv(self);
                    if (p.num_items == value) return;
                    p.num_items = value;
                    gtk_button_set_label(GTK_BUTTON(self), fmt::format("{}", value).c_str());
                    glib::Properties<VyxNotificationButton>::notify(self, kPropNumItems);
                  }},
                 {glib::bool_param("needs-attention", false, Param::read_write | Param::explicit_notify),
                  [](VyxNotificationButton* self, GValue* v) {
                    g_value_set_boolean(v, NotificationButtonDef::priv(self).needs_attention);
                  },
                  [](VyxNotificationButton* self, const GValue* v) {
                    auto value = g_value_get_boolean(v) != FALSE;
                    NotificationButtonPrivate& p = NotificationButtonDef::priv(self);
                    if (p.needs_attention == value) return;
                    p.needs_attention = value;
                    set_needs_attention_classes(self, value);
                    glib::Properties<VyxNotificationButton>::notify(self, kPropNeedsAttention);
                  }},
             });
  G_OBJECT_CLASS(klass)->constructed = notification_button_constructed;
  glib::set_template<NotificationButtonDef>(
      GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/notification_button.ui",
      {{"clear_all_button", &NotificationButtonPrivate::clear_all_button},
       {"notifications_list_box", &NotificationButtonPrivate::notifications_list_box}});
}

void instance_init(VyxNotificationButton* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

corvanes::glib::Ref<VyxNotificationButton> VyxNotificationButton::create() {
  return corvanes::glib::new_object<VyxNotificationButton>(vyx_notification_button_get_type());
}

void VyxNotificationButton::set_client(const std::optional<vyx::Client>& client) {
  NotificationButtonPrivate& p = NotificationButtonDef::priv(this);
  p.bindings.bind(client, [&](const vyx::Client& c, widgets::DialogClientBindings::Lists& lists) {
    bind_notification_rows(p.notifications_list_box, c);
    lists.add_handler(c.raw(), widgets::connect_untoggle_on_disconnect(GTK_MENU_BUTTON(this), c));
  });
}

std::optional<vyx::Client> VyxNotificationButton::client() const {
  return NotificationButtonDef::priv(this).bindings.client();
}

GtkListBox* VyxNotificationButton::notifications_list_box() const {
  return NotificationButtonDef::priv(this).notifications_list_box;
}
GtkButton* VyxNotificationButton::clear_all_button() const {
  return NotificationButtonDef::priv(this).clear_all_button;
}

GType vyx_notification_button_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return NotificationButtonDef::register_type(
        {"VyxNotificationButton", GTK_TYPE_MENU_BUTTON, class_init, instance_init});
  });
}

}  // namespace viewer::session
