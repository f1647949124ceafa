// The streaming window in fullscreen on its own monitor: the fullscreen controls and the
// reaction to a change of the local monitors.
#include <gtk/gtk.h>

#include <optional>

#include "common/glib/connect.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/src/window/vyx_window_private.hpp"

namespace viewer::window {

namespace glib = corvanes::glib;

namespace {

using detail::kImpLog;
using detail::priv;
using detail::Private;

// The local monitors changed: fullscreen ends (across monitors the viewer returns to its single
// window first), and the controls and actions follow the new monitor count.
void on_monitors_changed(VyxWindow* self) {
  Private& p = priv(self);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(self));
  if (gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN)) {
    if (auto viewer = p.connection_viewer; viewer && viewer->multi_monitor()) {
      log::info(kImpLog, "Switching to windowed mode due to monitor changed event");
      viewer->set_requests_layout(true);
      viewer->set_multi_monitor_layout(std::nullopt);
    }
    gtk_window_unfullscreen(GTK_WINDOW(self));
  }
  self->update_fullscreen_buttons();
  self->update_actions();
}

}  // namespace

namespace detail {

void connect_monitors_changed(VyxWindow* self, GdkScreen* screen) {
  glib::connect(screen, "monitors-changed", self, [self]() { on_monitors_changed(self); });
}

}  // namespace detail

void VyxWindow::update_fullscreen_buttons() {
  Private& p = priv(this);
  std::optional<vyx::Client> client;
  if (p.connection_viewer) client = p.connection_viewer->client();
  const std::int32_t status = client ? client->status().raw() : -1;
  if (status == 2 || status == 3) {
    const int monitors = detail::monitor_count();
    gtk_widget_set_visible(p.fullscreen_button, monitors == 1);
    gtk_widget_set_visible(p.fullscreen_menu_button, monitors > 1);
    gtk_widget_set_visible(p.fullscreen_selected_monitors_model_button, monitors > 2);
  } else {
    gtk_widget_hide(p.fullscreen_button);
    gtk_widget_hide(p.fullscreen_menu_button);
  }
}

}  // namespace viewer::window
