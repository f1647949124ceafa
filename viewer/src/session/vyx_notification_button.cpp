/*
 * Shows a session's notifications in a menu button's popover and their count on the button itself.
 * Class setup registers the properties and the template, instance setup builds the template's
 * children, and the constructed step then attaches the actions, the keyboard handling and the
 * "Clear All" click to them. The actions and the click keep no client of their own but ask
 * client() for it, so set_client can switch or drop the session without wiring anything again. The
 * count and the attention state come in through the two properties; nothing here works them out
 * from the bound client.
 */
#include "viewer/src/session/vyx_notification_button.hpp"

#include <fmt/format.h>

#include <string>

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/session/notification_actions.hpp"
#include "viewer/src/session/notification_list_model.hpp"
#include "viewer/src/widgets/dialog_client_bindings.hpp"
#include "viewer/src/widgets/list_box_separator.hpp"
#include "viewer/src/widgets/list_keyboard.hpp"
#include "viewer/src/widgets/menu_button_handlers.hpp"
#include "viewer/src/widgets/popover_list_fit.hpp"
#include "viewer/src/widgets/vyx_list_scrolled_window.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

constexpr auto kNotificationButtonLog = logging::Target::viewer("viewer::notification_button::imp");

struct NotificationButtonPrivate {
  GtkButton* clear_all_button = nullptr;
  GtkListBox* notifications_list_box = nullptr;
  // Both values start out equal to their properties' defaults, which lets the setters treat a
  // first write of the default as no change.
  guint num_items = 0;
  bool needs_attention = false;
  // The bound client and its one handler ("notify::status").
  widgets::DialogClientBindings bindings;
};

using NotificationButtonDef =
    glib::ClassDef<VyxNotificationButton, VyxNotificationButtonClass, NotificationButtonPrivate>;

// GObject reserves property id 0, so the ids start at 1. The list in class_init carries no ids, so
// its order has to stay the same as the order here, or a setter would notify for the wrong
// property.
enum : guint { kPropNumItems = 1, kPropNeedsAttention };

// The accessible name: what the button is, with the count its label shows.
void name_for_count(VyxNotificationButton* self, guint count) {
  // The label is a bare number, which says little when read aloud: a count of 3 gives the name
  // "Notifications (3)", and 0 gives plain "Notifications".
  const std::string name =
      count == 0 ? std::string(base::translate("Notifications")) : base::translated_text("Notifications ({})", count);
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(self)), name.c_str());
}

// Works on the bound client's store, not on the list box; with no client bound the click does
// nothing.
void clear_all(VyxNotificationButton* self) {
  if (auto client = self->client()) client->notification_store().clear_all();
}

// GObject calls this after instance_init, so the template's children can be used here. It is
// called from C code, and noexcept ends the process on an escaping exception instead of letting it
// unwind through C frames.
void notification_button_constructed(GObject* object) noexcept {
  NotificationButtonDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxNotificationButton*>(object);
  NotificationButtonPrivate& p = NotificationButtonDef::priv(self);
  install_notification_actions(
      GTK_WIDGET(self), kNotificationButtonLog,
      {.client = [](GtkWidget* widget) { return reinterpret_cast<VyxNotificationButton*>(widget)->client(); },
       // From the toolbar a print opens over no parent window.
       .parent = [](GtkWidget*) -> GtkWindow* { return nullptr; }});
  // The "num-items" setter returns early for 0, so a button that has not yet had a count gets its
  // accessible name from this call.
  name_for_count(self, p.num_items);
  widgets::set_separator_headers(p.notifications_list_box);
  // A row dismissed with the focus leaves it to the row in its place, else to this button.
  widgets::keep_keyboard_in_list(
      p.notifications_list_box,
      {.tab_leaves_the_list = false, .fallback = [weak = glib::WeakRef<VyxNotificationButton>(self)]() -> GtkWidget* {
         auto alive = weak.lock();
         return alive ? GTK_WIDGET(alive.get()) : nullptr;
       }});
  // The scrolled window is found by walking up from the list, so the template must keep the list
  // inside one; without such an ancestor the lookup gives null.
  widgets::keep_popover_list_in_window(
      GTK_MENU_BUTTON(self),
      GTK_SCROLLED_WINDOW(gtk_widget_get_ancestor(GTK_WIDGET(p.notifications_list_box), GTK_TYPE_SCROLLED_WINDOW)));
  // The handler lives on a child of this button, so a strong reference in it would form a cycle
  // that keeps the button alive. The weak one yields nothing once the button is gone.
  glib::connect(p.clear_all_button, "clicked", self, [weak = glib::WeakRef<VyxNotificationButton>(self)] {
    if (auto button = weak.lock()) clear_all(button.get());
  });
}

// The client is let go before the parent's dispose takes the widget apart. GObject may run dispose
// more than once, so each step here must also work with no client bound.
void notification_button_dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxNotificationButton*>(object);
  logging::debug(kNotificationButtonLog, "Disposing notification button");
  self->set_client(std::nullopt);
  NotificationButtonDef::parent_class()->dispose(object);
}

// Removes the opposite class before adding the new one, so the two never stay on together. It runs
// only when the value changes; until then the button has the style classes its template gives it.
void set_needs_attention_classes(VyxNotificationButton* self, bool needs_attention) {
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(self));
  gtk_style_context_remove_class(style, needs_attention ? "suggested-action" : "destructive-action");
  gtk_style_context_add_class(style, needs_attention ? "destructive-action" : "suggested-action");
}

void class_init(VyxNotificationButtonClass* klass) {
  base::class_setup::require_gtk();
  // The template names it.
  g_type_ensure(widgets::vyx_list_scrolled_window_get_type());
  G_OBJECT_CLASS(klass)->dispose = notification_button_dispose;
  // With explicit_notify GObject sends no notification of its own, so each setter sends one after
  // a real change: writing 4 twice notifies once. A value outside 0 to 999, such as 1000, is
  // refused with a warning before the setter runs.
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
                    // Falling back from 3 to 0 writes "0" as the label; it does not bring back
                    // what the template showed at first.
                    gtk_button_set_label(GTK_BUTTON(self), fmt::format("{}", value).c_str());
                    name_for_count(self, value);
                    glib::Properties<VyxNotificationButton>::notify(self, kPropNumItems);
                  }},
                 {glib::bool_param("needs-attention", false, Param::read_write | Param::explicit_notify),
                  [](VyxNotificationButton* self, GValue* v) {
                    g_value_set_boolean(v, NotificationButtonDef::priv(self).needs_attention);
                  },
                  [](VyxNotificationButton* self, const GValue* v) {
                    // A gboolean is an int, so it is reduced to a true bool before the comparison.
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
  // The callback captures p by reference, so it must not be kept beyond this call. The handler
  // sits on the client's object and not on the button, so it is recorded together with that
  // object, which is needed to disconnect it.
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
  // A type name can be registered only once in a process, hence the static id shared by all calls.
  static glib::TypeId id;
  return id.get([] {
    return NotificationButtonDef::register_type(
        {"VyxNotificationButton", GTK_TYPE_MENU_BUTTON, class_init, instance_init});
  });
}

}  // namespace viewer::session
