#pragma once

// The notification button's and dialog's list: the model of the session's notification store
// bound to a list box, one VyxNotificationListBoxRow per notification.

#include <gtk/gtk.h>

#include "vyx/client.hpp"

namespace viewer::session {

// Binds the model of the client's notification store to `list_box` with the row factory.
void bind_notification_rows(GtkListBox* list_box, const vyx::Client& client);

}  // namespace viewer::session
