#pragma once

// The notification dialog (class "VyxNotificationDialog", a GtkDialog with a header bar and its
// composite template); the application keeps at most one. It lists the bound session's
// notifications and carries out their actions (group "notification"); a retrieved print opens
// over the window it is transient for. Any response hides it; closing its window destroys it,
// and so does the end of its client's session.

#include <gtk/gtk.h>

#include <optional>

#include "common/glib/ref.hpp"
#include "vyx/client.hpp"

namespace viewer::session {

struct VyxNotificationDialog {
  GtkDialog parent_instance;

  // A new dialog with "use-header-bar" 1; not shown.
  static corvanes::glib::Ref<VyxNotificationDialog> create();

  // Binds the dialog to a session's client, or with none lets go of the bound one. The list
  // keeps the last store's notifications after unbinding.
  void set_client(const std::optional<vyx::Client>& client);
  // The bound client, if any.
  std::optional<vyx::Client> client() const;

  GtkListBox* notifications_list_box() const;
};

struct VyxNotificationDialogClass {
  GtkDialogClass parent_class;
};

GType vyx_notification_dialog_get_type();

}  // namespace viewer::session
