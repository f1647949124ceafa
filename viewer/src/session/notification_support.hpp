#pragma once

// What the code that makes or changes an in-session notification shares: the detailed action
// names its buttons carry (an action of the group "notification" with its target), and the
// "Dismiss" form a finished print or transfer ends in.
//
//   notification.set_primary_action(std::string_view(base::translate("Open It")),
//                                    detailed_action_name("notification.printer-open-print",
//                                                         name_and_id_target(name, id)));
//   notification_set_dismissable(notification, base::translate("Print error."), text);

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "vyx/notification.hpp"

namespace viewer::session {

// `action` with `target` in GLib's detailed form ("notification.dismiss(uint64 7)"), or the
// plain name without a target. GLib writes the target in its own text form, quoting and escaping
// texts, so no character of a value can end the target early or add to it. A floating target is
// taken over.
std::string detailed_action_name(const char* action, GVariant* target);

// The target (name, notification id) of type "(st)"; the name must be UTF-8. Floating.
GVariant* name_and_id_target(std::string_view name, std::uint64_t id);

// Sets the heading and the text, and the primary action to "Dismiss" with
// "notification.dismiss" and the notification's own id (type "t"). The secondary action stays.
void notification_set_dismissable(const vyx::Notification& notification, std::string_view heading,
                                  std::string_view text);

}  // namespace viewer::session
