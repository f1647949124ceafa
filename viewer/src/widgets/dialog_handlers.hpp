#pragma once

// The three signal handlers the viewer's session dialogs share: hidden instead of destroyed when
// the user closes them, hidden on any response, destroyed when the session behind them leaves
// the connected states. Each holds what it acts on weakly and does nothing once that is gone.
//
//   install_hide_on_delete(dialog);                        // once, at construction
//   install_hide_on_response(dialog);                      // once, at construction
//   bindings.add_handler(client.object(),                  // at every binding (set_client)
//                        connect_close_on_client_status(dialog, client));

#include <glib-object.h>
#include <gtk/gtk.h>

#include "common/glib/weak_ref.hpp"
#include "vyx/client.hpp"
#include "vyx/enums.hpp"

namespace viewer::widgets {

// Whether a dialog bound to a client with this status stays open: 2 and 3, connecting and
// connected. Every other value, an unknown one included, ends the dialog.
bool keeps_dialog_open(vyx::ClientStatus status) noexcept;

// "delete-event": hides the dialog and answers true (stop), so the dialog is hidden, not
// destroyed. A dialog that is gone also answers true and nothing else happens.
bool hide_on_delete_handler(const corvanes::glib::WeakRef<GtkWidget>& dialog);

// "response": hides the dialog whatever the response id.
void dialog_hide_on_response(const corvanes::glib::WeakRef<GtkWidget>& dialog, int response_id);

// "notify::status" of the client: destroys the dialog unless the client's status keeps it open.
// Nothing happens when the dialog or the client is gone.
void dialog_close_on_client_status(const corvanes::glib::WeakRef<GtkWidget>& dialog,
                                   const corvanes::glib::WeakRef<VyxClient>& client);

// Connects hide_on_delete_handler to the dialog's "delete-event"; returns the handler id.
gulong install_hide_on_delete(GtkWidget* dialog);

// Connects dialog_hide_on_response to the dialog's "response"; returns the handler id.
gulong install_hide_on_response(GtkWidget* dialog);

// Connects dialog_close_on_client_status to the client's "notify::status"; returns the handler
// id, to be kept with the client object in the dialog's bindings. The connection holds neither
// the dialog nor the client, and ends with either of them.
gulong connect_close_on_client_status(GtkWidget* dialog, const vyx::Client& client);

}  // namespace viewer::widgets
