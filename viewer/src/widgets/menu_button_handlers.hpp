#pragma once

// The handler the session's menu buttons (notifications, collaborators) share: the button's
// popover closes when the session behind it leaves the connected states.
//
//   bindings.add_handler(client.object(), connect_untoggle_on_disconnect(button, client));

#include <gtk/gtk.h>

#include "common/glib/weak_ref.hpp"
#include "vyx/client.hpp"

namespace viewer::widgets {

// "notify::status" of the client: unless the client's status is 2 or 3 (connecting, connected;
// an unknown value counts as neither), sets the menu button inactive, which closes its popover.
// Nothing happens when the button or the client is gone.
void menu_button_untoggle_on_disconnect(const corvanes::glib::WeakRef<GtkMenuButton>& button,
                                        const corvanes::glib::WeakRef<VyxClient>& client);

// Connects menu_button_untoggle_on_disconnect to the client's "notify::status"; returns the
// handler id. The connection holds neither the button nor the client, and ends with either.
gulong connect_untoggle_on_disconnect(GtkMenuButton* button, const vyx::Client& client);

}  // namespace viewer::widgets
