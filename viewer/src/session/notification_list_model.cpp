#include "viewer/src/session/notification_list_model.hpp"

#include "common/glib/ref.hpp"
#include "viewer/src/session/vyx_notification_list_box_row.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;

// Every item of a notification store's model is a notification.
GtkWidget* create_notification_row(gpointer item, gpointer) {
  const vyx::Notification notification(glib::retain_ref(static_cast<VyxNotification*>(item)));
  // A full reference: the list box takes it over.
  return GTK_WIDGET(VyxNotificationListBoxRow::create(notification).release());
}

}  // namespace

void bind_notification_rows(GtkListBox* list_box, const vyx::Client& client) {
  auto model = client.notification_store().model();
  gtk_list_box_bind_model(list_box, model.get(), &create_notification_row, nullptr, nullptr);
}

}  // namespace viewer::session
