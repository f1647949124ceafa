#pragma once

// The action group "notification" that the notification button and the notification dialog
// install on themselves: the actions that the session's notifications name in their buttons
// ("notification.dismiss", "notification.printer-open-print", ...), carried out against the SDK
// objects of the widget's bound client.
//
//   install_notification_actions(GTK_WIDGET(self), kLog, {
//       .client = [](GtkWidget* w) { return bound_client(w); },
//       .parent = [](GtkWidget*) -> GtkWindow* { return nullptr; }});

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "viewer/src/logging/log.hpp"
#include "vyx/client.hpp"

namespace viewer::session {

// The group's name on the widget.
inline constexpr const char kNotificationActionGroup[] = "notification";

struct NotificationActionContext {
  // The widget's bound client when an action runs, or none (the action then does nothing).
  std::function<std::optional<vyx::Client>(GtkWidget* widget)> client;
  // The window over which a retrieved print is opened (NULL: none).
  std::function<GtkWindow*(GtkWidget* widget)> parent;
};

// Creates the group with, in this order, "filestorage-stop-download" ((st)),
// "filestorage-stop-upload" ((ut)), "printer-open-print" ((st)), "printer-discard-print" ((st)),
// "printer-stop-print" ((st)) and "dismiss" (t), and inserts it on `widget` as "notification".
// Each action holds the widget weakly; it does nothing once the widget is gone, without a bound
// client, or for a missing parameter or one of another type. Debug lines go to `log`.
void install_notification_actions(GtkWidget* widget, logging::Target log, NotificationActionContext context);

}  // namespace viewer::session
