/*
 * Each installer connects a small lambda that captures weak references only, and passes them to
 * the handler that does the work. The handler locks them first, so the widget it acts on stays
 * alive until the handler returns, even when the GTK call destroys it.
 */
#include "viewer/src/widgets/dialog_handlers.hpp"

#include "common/glib/connect.hpp"

namespace viewer::widgets {

namespace glib = corvanes::glib;

bool keeps_dialog_open(vyx::ClientStatus status) noexcept {
  return status == vyx::ClientStatus::Connecting || status == vyx::ClientStatus::Connected;
}

bool hide_on_delete_handler(const glib::WeakRef<GtkWidget>& dialog) {
  auto widget = dialog.lock();
  if (!widget) return true;
  // gtk_widget_hide_on_delete always returns TRUE, and that result is what keeps GTK's default
  // destruction from following the hide.
  return gtk_widget_hide_on_delete(widget.get()) != FALSE;
}

void dialog_hide_on_response(const glib::WeakRef<GtkWidget>& dialog, int /*response_id*/) {
  if (auto widget = dialog.lock()) gtk_widget_hide(widget.get());
}

void dialog_close_on_client_status(const glib::WeakRef<GtkWidget>& dialog, const glib::WeakRef<VyxClient>& client) {
  auto widget = dialog.lock();
  auto sdk_client = client.lock();
  if (!widget || !sdk_client) return;
  // The wrapper reads the raw value as it is, so an unknown status is kept and ends the dialog.
  const vyx::Client wrapped(std::move(sdk_client));
  // The status is read at the time of the call, since the notification carries no value: a change
  // from Connecting to Connected leaves the dialog alone, any change out of those two destroys it.
  if (!keeps_dialog_open(wrapped.status())) gtk_widget_destroy(widget.get());
}

gulong install_hide_on_delete(GtkWidget* dialog) {
  return glib::connect(dialog, "delete-event", dialog,
                       [weak = glib::WeakRef<GtkWidget>(dialog)](GdkEvent*) { return hide_on_delete_handler(weak); });
}

gulong install_hide_on_response(GtkWidget* dialog) {
  return glib::connect(dialog, "response", dialog, [weak = glib::WeakRef<GtkWidget>(dialog)](int response_id) {
    dialog_hide_on_response(weak, response_id);
  });
}

// The handler needs the client to read the status from. A strong reference captured here would sit
// in a closure owned by the client itself, a cycle that keeps the client alive for as long as the
// handler is connected.
gulong connect_close_on_client_status(GtkWidget* dialog, const vyx::Client& client) {
  return glib::connect(
      client.raw(), "notify::status", dialog,
      [weak_dialog = glib::WeakRef<GtkWidget>(dialog), weak_client = glib::WeakRef<VyxClient>(client.raw())](
          GParamSpec*) { dialog_close_on_client_status(weak_dialog, weak_client); });
}

}  // namespace viewer::widgets
