/*
 * Closes a menu button's popover when the client's status changes to one that does not keep
 * dialogs open. The connecting function gives the handler weak references, and each change of
 * status locks both before anything is read.
 */
#include "viewer/src/widgets/menu_button_handlers.hpp"

#include "common/glib/connect.hpp"
#include "viewer/src/widgets/dialog_handlers.hpp"

namespace viewer::widgets {

namespace glib = corvanes::glib;

void menu_button_untoggle_on_disconnect(const glib::WeakRef<GtkMenuButton>& button,
                                        const glib::WeakRef<VyxClient>& client) {
  auto widget = button.lock();
  auto sdk_client = client.lock();
  if (!widget || !sdk_client) return;
  // The wrapper takes over the locked reference, so `sdk_client` is not to be used below.
  const vyx::Client wrapped(std::move(sdk_client));
  if (!keeps_dialog_open(wrapped.status())) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget.get()), FALSE);
}

gulong connect_untoggle_on_disconnect(GtkMenuButton* button, const vyx::Client& client) {
  return glib::connect(
      client.raw(), "notify::status", button,
      [weak_button = glib::WeakRef<GtkMenuButton>(button), weak_client = glib::WeakRef<VyxClient>(client.raw())](
          GParamSpec*) { menu_button_untoggle_on_disconnect(weak_button, weak_client); });
}

}  // namespace viewer::widgets
