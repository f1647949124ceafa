#pragma once

// One in-session notification (class "VyxNotificationListBoxRow", a GtkListBoxRow with its
// composite template), always made with its notification. The row follows the notification:
// heading and text (as markup), the error image for a level other than 0, the two buttons with
// their labels, action names and targets, and a progress bar while the progress lies strictly
// between -1 and 1.

#include <gtk/gtk.h>

#include "common/glib/ref.hpp"
#include "vyx/notification.hpp"

namespace viewer::session {

struct VyxNotificationListBoxRow {
  GtkListBoxRow parent_instance;

  // A new row showing `notification`.
  static corvanes::glib::Ref<VyxNotificationListBoxRow> create(const vyx::Notification& notification);
};

struct VyxNotificationListBoxRowClass {
  GtkListBoxRowClass parent_class;
};

GType vyx_notification_list_box_row_get_type();

// Whether a notification's progress shows a bar: strictly between -1 and 1.
bool progress_shows_bar(double progress) noexcept;

}  // namespace viewer::session
