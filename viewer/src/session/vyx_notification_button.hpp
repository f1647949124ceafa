#pragma once

// The toolbar's notification button (class "VyxNotificationButton", a GtkMenuButton with its
// composite template): "num-items" (0 to 999, shown as the button's label once it first differs
// from 0) and "needs-attention" (the button turns from "suggested-action" to
// "destructive-action") describe the session's notifications, which its popover lists with
// "Clear All". The button carries out the notifications' actions (group "notification") against
// its bound client; its popover closes when that client's session ends.

#include <gtk/gtk.h>

#include <optional>

#include "common/glib/ref.hpp"
#include "vyx/client.hpp"

namespace viewer::session {

struct VyxNotificationButton {
  GtkMenuButton parent_instance;

  static corvanes::glib::Ref<VyxNotificationButton> create();

  // Binds the button to a session's client, or with none lets go of the bound one. The list
  // keeps the last store's notifications after unbinding.
  void set_client(const std::optional<vyx::Client>& client);
  // The bound client, if any.
  std::optional<vyx::Client> client() const;

  GtkListBox* notifications_list_box() const;
  GtkButton* clear_all_button() const;
};

struct VyxNotificationButtonClass {
  GtkMenuButtonClass parent_class;
};

GType vyx_notification_button_get_type();

}  // namespace viewer::session
