#pragma once

// The desktop notification that warns of an idle session about to be disconnected. It is sent
// through the default application with the id "vyx.idle-warning.<session id>", so a session has
// at most one; its "Reset" button runs "app.reset-idle-timeout".

#include <glib.h>

#include "vyx/client.hpp"

namespace viewer::connection::idle_notification {

// Sends (or replaces) the warning of the client's session with `deadline` shown in local time.
// Nothing without a session id.
void show_idle_warning(const vyx::Client& client, GDateTime* deadline);
// Withdraws the warning of the client's session. Nothing without a session id.
void withdraw_idle_warning(const vyx::Client& client);

}  // namespace viewer::connection::idle_notification
