#include "viewer/src/connection/vyx_connection_viewer_idle_notification.hpp"

#include <gio/gio.h>

#include <optional>
#include <string>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "viewer/src/base/server_text.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/logging/log.hpp"

namespace viewer::connection {

namespace idle_notification {
namespace {

namespace glib = corvanes::glib;

constexpr auto kLog = logging::Target::viewer("viewer::idle_notification");

constexpr const char kResetAction[] = "app.reset-idle-timeout";
constexpr const char kUnknownTime[] = "Unknown";

// The client's session id, as the notification's texts and id use it; none without one. The id
// comes from the server: bytes that are not UTF-8 are replaced, since every notification backend
// sends the texts and the id as D-Bus strings.
std::optional<std::string> session_id_of(const vyx::Client& client) {
  auto id = client.session_id();
  if (!id) return std::nullopt;
  if (std::string valid = base::valid_text(*id); valid != *id) {
    logging::warn(kLog, "Session id '{}' is not valid UTF-8", valid);
    return valid;
  }
  return id;
}

std::string notification_id(const std::string& session_id) { return "vyx.idle-warning." + session_id; }

// The deadline in local time on the 24-hour clock ("14:05:09"); "Unknown" when it cannot be
// converted (a local date beyond year 9999) or formatted.
std::string local_time_text(GDateTime* deadline) {
  glib::Unique<GDateTime> local{g_date_time_to_local(deadline)};
  if (!local) return kUnknownTime;
  glib::Unique<gchar> text{g_date_time_format(local.get(), "%T")};
  return text ? std::string(text.get()) : std::string(kUnknownTime);
}

// The application that sends the warning; none (logged) when there is no registered one, which
// GLib requires for sending or withdrawing.
GApplication* registered_application() {
  GApplication* application = g_application_get_default();
  if (!application || !g_application_get_is_registered(application)) {
    logging::warn(kLog, "No registered application to show the idle warning");
    return nullptr;
  }
  return application;
}

}  // namespace

void show_idle_warning(const vyx::Client& client, GDateTime* deadline) {
  const auto session_id = session_id_of(client);
  if (!session_id) return;
  const std::string time_text = deadline ? local_time_text(deadline) : std::string(kUnknownTime);
  logging::info(kLog, "Showing idle warning notification for session '{}' to be disconnected at '{}'", *session_id,
                time_text);
  GApplication* application = registered_application();
  if (!application) return;
  glib::Ref<GNotification> notification = glib::adopt_ref(
      g_notification_new(base::translated_text("Connection to session '{}' is idle", *session_id).c_str()));
  g_notification_set_body(notification.get(),
                          base::translated_text("You will get disconnected at '{}'", time_text).c_str());
  g_notification_add_button(notification.get(), base::translate("Reset"), kResetAction);
  // The same id replaces a warning sent earlier for this session.
  g_application_send_notification(application, notification_id(*session_id).c_str(), notification.get());
}

void withdraw_idle_warning(const vyx::Client& client) {
  const auto session_id = session_id_of(client);
  if (!session_id) return;
  logging::info(kLog, "Withdrawing idle warning notification for session '{}'", *session_id);
  if (GApplication* application = registered_application())
    g_application_withdraw_notification(application, notification_id(*session_id).c_str());
}

}  // namespace idle_notification

void VyxConnectionViewer::on_idle_warning(const vyx::Client& client, GDateTime* deadline) {
  if (deadline)
    idle_notification::show_idle_warning(client, deadline);
  else
    idle_notification::withdraw_idle_warning(client);
}

}  // namespace viewer::connection
