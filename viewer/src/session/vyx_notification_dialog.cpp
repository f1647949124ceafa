/*
 * Lists a session's notifications in a dialog and carries out their actions against the bound
 * client. A new dialog has its actions and separators in place but no client; set_client then
 * fills the list and ties the dialog to that client's status. The actions reach the client through
 * the dialog each time they ask for it, so binding another one needs no new setup. Disposing the
 * dialog unbinds it first.
 */
#include "viewer/src/session/vyx_notification_dialog.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/session/notification_actions.hpp"
#include "viewer/src/session/notification_list_model.hpp"
#include "viewer/src/widgets/dialog_client_bindings.hpp"
#include "viewer/src/widgets/dialog_handlers.hpp"
#include "viewer/src/widgets/list_box_separator.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

constexpr auto kNotificationDialogLog = logging::Target::viewer("viewer::notification_dialog::imp");

struct NotificationDialogPrivate {
  GtkListBox* notifications_list_box = nullptr;
  // The bound client and its one handler ("notify::status").
  widgets::DialogClientBindings bindings;
};

using NotificationDialogDef =
    glib::ClassDef<VyxNotificationDialog, VyxNotificationDialogClass, NotificationDialogPrivate>;

void notification_dialog_constructed(GObject* object) noexcept {
  NotificationDialogDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxNotificationDialog*>(object);
  // Both callbacks get the dialog back as a plain widget, which is why they can cast it and need
  // no captures. The parent is null when the dialog was given no transient parent.
  install_notification_actions(
      GTK_WIDGET(self), kNotificationDialogLog,
      {.client = [](GtkWidget* widget) { return reinterpret_cast<VyxNotificationDialog*>(widget)->client(); },
       // A print opens over the window the dialog belongs to.
       .parent = [](GtkWidget* widget) { return gtk_window_get_transient_for(GTK_WINDOW(widget)); }});
  widgets::set_separator_headers(NotificationDialogDef::priv(self).notifications_list_box);
}

// Unbinds while the list box still exists, ahead of the parent's dispose, and has to stand being
// run again.
void notification_dialog_dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxNotificationDialog*>(object);
  logging::debug(kNotificationDialogLog, "Disposing notification dialog");
  self->set_client(std::nullopt);
  NotificationDialogDef::parent_class()->dispose(object);
}

// Every response hides the dialog; closing its window (delete-event) then destroys it as GTK
// does by default.
void response(GtkDialog* dialog, gint) { gtk_widget_hide(GTK_WIDGET(dialog)); }

void class_init(VyxNotificationDialogClass* klass) {
  base::class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->dispose = notification_dialog_dispose;
  G_OBJECT_CLASS(klass)->constructed = notification_dialog_constructed;
  // This is the class's own handler for a signal that runs it last, so handlers connected to
  // "response" see the dialog before it is hidden.
  GTK_DIALOG_CLASS(klass)->response = response;
  base::class_setup::no_properties(klass);
  glib::set_template<NotificationDialogDef>(
      GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/notification_dialog.ui",
      {{"notifications_list_box", &NotificationDialogPrivate::notifications_list_box}});
}

void instance_init(VyxNotificationDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

corvanes::glib::Ref<VyxNotificationDialog> VyxNotificationDialog::create() {
  // "use-header-bar" can be set only during construction, so it is passed here; 1 puts the
  // dialog's buttons into a header bar whatever the GTK settings say.
  return corvanes::glib::new_object<VyxNotificationDialog>(vyx_notification_dialog_get_type(), "use-header-bar", 1);
}

void VyxNotificationDialog::set_client(const std::optional<vyx::Client>& client) {
  NotificationDialogPrivate& p = NotificationDialogDef::priv(this);
  // Runs with a client only, so unbinding leaves the rows as they are. As it captures by
  // reference, it must be finished with when bind returns.
  p.bindings.bind(client, [&](const vyx::Client& c, widgets::DialogClientBindings::Lists& lists) {
    bind_notification_rows(p.notifications_list_box, c);
    lists.add_handler(c.raw(), widgets::connect_close_on_client_status(GTK_WIDGET(this), c));
  });
}

std::optional<vyx::Client> VyxNotificationDialog::client() const {
  return NotificationDialogDef::priv(this).bindings.client();
}

GtkListBox* VyxNotificationDialog::notifications_list_box() const {
  return NotificationDialogDef::priv(this).notifications_list_box;
}

GType vyx_notification_dialog_get_type() {
  static glib::TypeId id;
  // The class and instance functions are handed over here, on registration, so the type has to be
  // fetched through this function before a dialog can be made.
  return id.get([] {
    return NotificationDialogDef::register_type({"VyxNotificationDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::session
