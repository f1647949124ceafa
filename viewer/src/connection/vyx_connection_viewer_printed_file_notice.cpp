// The in-session notification of a document printed on the remote desktop.

#include <gio/gio.h>

#include <string>
#include <utility>

#include "common/glib/unique.hpp"
#include "viewer/src/base/server_text.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/session/notification_support.hpp"
#include "vyx/notification.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::connection {
namespace {

namespace glib = corvanes::glib;

constexpr auto kPrintedFileLog = logging::Target::viewer("viewer::connection_viewer");

constexpr const char kOpenAction[] = "notification.printer-open-print";
constexpr const char kDiscardAction[] = "notification.printer-discard-print";

}  // namespace

void VyxConnectionViewer::on_file_printed(const vyx::Client& client, std::string_view file_name) {
  std::string name(file_name);
  // A GVariant string, and the markup of the notification's text, must be UTF-8; a name that is
  // not cannot be named back to the SDK as it came, so the notification names it with the
  // invalid bytes replaced, and retrieving it fails with the SDK's own error.
  if (std::string valid = base::valid_text(name); valid != name) {
    name = std::move(valid);
    logging::warn(kPrintedFileLog, "The name of print file {} is not valid UTF-8", name);
  }
  logging::info(kPrintedFileLog, "Print file {} is ready.", name);

  const vyx::Notification notification = vyx::Notification::new_();
  notification.set_heading_text(base::translate("File printed."));
  // The notification rows show the text as markup: the remote name is escaped.
  notification.set_text(base::translated_markup("Print document {} is ready.", name));
  notification.set_level(vyx::NotificationLevel::Info);
  notification.set_persistent(true);
  notification.set_primary_action(
      std::string_view(base::translate("Open It")),
      session::detailed_action_name(kOpenAction, session::name_and_id_target(name, notification.id())));
  notification.set_secondary_action(
      std::string_view(base::translate("Discard")),
      session::detailed_action_name(kDiscardAction, session::name_and_id_target(name, notification.id())));
  client.notification_store().add_notification(notification);
}

}  // namespace viewer::connection
