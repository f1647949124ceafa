// The streaming window in fullscreen, on its own monitor or across several: the two ways across
// monitors (all of them, or those picked in the monitor selection dialog), the fullscreen
// controls and the reactions to a change of the local monitors or of the session's display.
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "common/glib/connect.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/monitors/multi_monitor.hpp"
#include "viewer/src/session/notification_support.hpp"
#include "viewer/src/window/vyx_monitor_selection_dialog.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/src/window/vyx_window_private.hpp"
#include "vyx/notification.hpp"

namespace viewer::window {

namespace glib = corvanes::glib;

namespace {

using detail::kImpLog;
using detail::kLog;
using detail::leave_fullscreen;
using detail::priv;
using detail::Private;

// The caps layouts are built with: the display's when the viewer shows high pixel density.
std::optional<vyx::DisplayCaps> layout_caps(const connection::VyxConnectionViewer& viewer, const vyx::Client& client) {
  if (!viewer.high_pixel_density()) return std::nullopt;
  return client.display().caps();
}

// Where the window goes to cover head `index` of `layout`. The heads are in device pixels under
// high pixel density while a move takes application pixels, so the window moves to the origin of
// the monitor behind that head as the monitor topology gives it; the head's own origin when no
// monitor matches.
std::pair<int, int> head_position(VyxWindow* self, const vyx::DisplayLayout& layout, std::uint32_t index,
                                  const std::optional<vyx::DisplayCaps>& caps) {
  const std::optional<vyx::DisplayHead> head = layout.head(index);
  if (!head) return {0, 0};
  const vyx::Rect rect = head->rect();
  const std::optional<vyx::DisplayLayout> full = monitors::multi_monitor::client_display_layout(GTK_WIDGET(self), caps);
  const std::optional<std::vector<vyx::Rect>> topology = monitors::multi_monitor::monitor_topology(caps);
  if (full && topology && full->n_heads() == topology->size()) {
    for (std::uint32_t j = 0; j < full->n_heads(); ++j) {
      const std::optional<vyx::DisplayHead> candidate = full->head(j);
      if (!candidate) continue;
      const vyx::Rect origin = candidate->rect();
      if (origin.x == rect.x && origin.y == rect.y) return {(*topology)[j].x, (*topology)[j].y};
    }
  }
  return {rect.x, rect.y};
}

void notify_high_pixel_density_unsupported(const vyx::Client& client, const vyx::DisplayLayout& layout) {
  vyx::Notification notification = vyx::Notification::new_();
  notification.set_heading_text(base::translated_text("Info"));
  notification.set_text(base::translated_markup("High Pixel Density is not supported by the monitor layout:\n\n{}",
                                                layout_description(layout)));
  notification.set_level(vyx::NotificationLevel::Info);
  const std::string action =
      session::detailed_action_name("notification.dismiss", g_variant_new_uint64(notification.id()));
  notification.set_primary_action(std::string_view(base::translated_text("Dismiss")), std::string_view(action));
  client.notification_store().add_notification(notification);
}

// The local monitors changed: fullscreen ends (across monitors the viewer returns to its single
// window first), the controls and actions follow the new monitor count, and an open monitor
// selection dialog, drawn for the old monitors, goes. A window that is not realized has no
// fullscreen to leave.
void on_monitors_changed(VyxWindow* self) {
  Private& p = priv(self);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(self));
  if (gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN)) {
    if (auto viewer = p.connection_viewer; viewer && viewer->multi_monitor()) {
      logging::info(kImpLog, "Switching to windowed mode due to monitor changed event");
      // Out of multi-monitor mode first, so that "requests-layout" asks for the configured
      // resolution again.
      viewer->set_multi_monitor_layout(std::nullopt);
      viewer->set_requests_layout(true);
    }
    leave_fullscreen(self);
  }
  self->update_fullscreen_buttons();
  self->update_actions();
  p.monitor_selection_dialog.destroy();
}

// The session's display changed: an open preferences dialog shows the new layout.
void on_display_config_changed(VyxWindow* self) {
  Private& p = priv(self);
  auto* viewer = p.connection_viewer.get();
  if (!viewer) return;
  const std::optional<vyx::Client> client = viewer->client();
  if (!client) return;
  const vyx::Display display = client->display();
  const std::optional<vyx::DisplayLayout> layout = display.layout();
  if (!layout) return;
  auto* dialog = reinterpret_cast<dialogs::VyxPreferencesDialog*>(p.preferences_dialog.kept());
  if (!dialog) return;
  dialog->update_display_layouts(!viewer->multi_monitor(), display.adaptive_resolution(), viewer->high_pixel_density(),
                                 *layout);
}

// The strip across the top of the monitor that shows the window: as wide as that monitor, as
// high as the event box asks.
gboolean on_get_child_position(VyxWindow* self, GtkWidget* child, GdkRectangle* allocation) {
  Private& p = priv(self);
  if (child != p.fullscreen_event_box) return FALSE;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(self));
  if (!gdk_window) return FALSE;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  if (!monitor) return FALSE;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  int natural_height = 0;
  gtk_widget_get_preferred_height(child, nullptr, &natural_height);
  allocation->x = 0;
  allocation->y = 0;
  allocation->width = geometry.width;
  allocation->height = natural_height;
  return TRUE;
}

// Whether a crossing left the pointer on another monitor than the one showing the window.
bool pointer_on_another_monitor(VyxWindow* self, const GdkEventCrossing& crossing) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(self));
  if (!gdk_window) return false;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  GdkMonitor* own = gdk_display_get_monitor_at_window(display, gdk_window);
  GdkMonitor* at_pointer = gdk_display_get_monitor_at_point(display, static_cast<int>(std::floor(crossing.x_root)),
                                                            static_cast<int>(std::floor(crossing.y_root)));
  return own && at_pointer && own != at_pointer;
}

void on_monitor_selection_response(VyxWindow* self, VyxMonitorSelectionDialog* dialog, int response) {
  if (response == GTK_RESPONSE_APPLY) dialog->save_selection(self);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

namespace detail {

void connect_fullscreen_header(VyxWindow* self) {
  Private& p = priv(self);
  gtk_widget_set_size_request(p.fullscreen_event_box, -1, 1);
  glib::connect(p.fullscreen_event_box, "enter-notify-event", self, [self](GdkEvent*) -> bool {
    priv(self).pointer_in_header_area = true;
    update_fullscreen_header_reveal(self);
    return false;
  });
  glib::connect(p.fullscreen_event_box, "leave-notify-event", self, [self](GdkEvent* event) -> bool {
    const double y = event->crossing.y;
    // A leave just above the strip's top edge (the screen's edge) keeps it down, unless the
    // pointer went on to another monitor (along the top edge, or up onto one above).
    if (!(y >= -1.0 && y <= 0.0) || pointer_on_another_monitor(self, event->crossing))
      priv(self).pointer_in_header_area = false;
    update_fullscreen_header_reveal(self);
    return false;
  });
  glib::connect(p.fullscreen_overlay, "get-child-position", self,
                [self](GtkWidget* child, GdkRectangle* allocation) -> bool {
                  return on_get_child_position(self, child, allocation);
                });
  for (GtkWidget* button : {GTK_WIDGET(p.fullscreen_main_menu_button), p.fullscreen_notifications_button,
                            p.fullscreen_collaborator_button}) {
    glib::connect(button, "toggled", self, [self](GtkWidget*) { update_fullscreen_header_reveal(self); });
  }
  if (GtkWidget* popup = gtk_scale_button_get_popup(GTK_SCALE_BUTTON(p.fullscreen_volume_button))) {
    glib::connect(popup, "notify::visible", self, [self](GParamSpec*) { update_fullscreen_header_reveal(self); });
  }
}

void update_fullscreen_header_reveal(VyxWindow* self) {
  Private& p = priv(self);
  GtkWidget* popup = gtk_scale_button_get_popup(GTK_SCALE_BUTTON(p.fullscreen_volume_button));
  const bool reveal = p.pointer_in_header_area ||
                      gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p.fullscreen_main_menu_button)) ||
                      gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p.fullscreen_notifications_button)) ||
                      gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p.fullscreen_collaborator_button)) ||
                      (popup && gtk_widget_get_visible(popup));
  gtk_revealer_set_reveal_child(p.fullscreen_header_bar_revealer, reveal);
}

void connect_monitors_changed(VyxWindow* self, GdkScreen* screen) {
  glib::connect(screen, "monitors-changed", self, [self]() { on_monitors_changed(self); });
}

void connect_display_config_changed(VyxWindow* self, connection::VyxConnectionViewer* viewer) {
  glib::connect(viewer, "display-config-changed", self, [self]() { on_display_config_changed(self); });
}

void fullscreen_all_monitors(VyxWindow* self) {
  auto* viewer = self->connection_viewer();
  if (!viewer) return;
  const std::optional<vyx::Client> client = viewer->client();
  if (!client) return;
  std::optional<vyx::DisplayLayout> layout =
      monitors::multi_monitor::client_display_layout(GTK_WIDGET(self), layout_caps(*viewer, *client));
  if (!layout) {
    logging::warn(kLog, "Unable to obtain client display layout");
    return;
  }
  self->fullscreen_on_layout(*layout);
}

void fullscreen_selected_monitors(VyxWindow* self) {
  Private& p = priv(self);
  auto dialog = p.monitor_selection_dialog.get([self] {
    auto created = VyxMonitorSelectionDialog::create();
    // The window is held weakly: the handler stops with the window.
    glib::connect(created, "response", self, [self](VyxMonitorSelectionDialog* sender, int response) {
      on_monitor_selection_response(self, sender, response);
    });
    return created;
  });
  dialog->setup(self);
  gtk_window_set_transient_for(GTK_WINDOW(dialog.get()), GTK_WINDOW(self));
  gtk_window_present(GTK_WINDOW(dialog.get()));
}

}  // namespace detail

std::string layout_description(const vyx::DisplayLayout& layout) {
  std::string description;
  for (std::uint32_t i = 0, n = layout.n_heads(); i < n; ++i) {
    const std::optional<vyx::DisplayHead> head = layout.head(i);
    if (!head) continue;
    const vyx::Rect rect = head->rect();
    if (!description.empty()) description += '\n';
    description += fmt::format("[{},{}, {}x{}]", rect.x, rect.y, rect.width, rect.height);
  }
  return description;
}

void VyxWindow::fullscreen_on_layout(const vyx::DisplayLayout& layout) {
  Private& p = priv(this);
  const std::uint32_t n = layout.n_heads();
  const vyx::DisplayLayout adjusted = monitors::multi_monitor::adjust_layout(layout);
  auto* viewer = p.connection_viewer.get();
  const std::optional<vyx::Client> client = viewer ? viewer->client() : std::nullopt;
  const std::optional<vyx::DisplayCaps> caps = client ? layout_caps(*viewer, *client) : std::nullopt;

  for (std::uint32_t i = 0, heads = adjusted.n_heads(); i < heads; ++i) {
    const std::optional<vyx::DisplayHead> head = adjusted.head(i);
    if (!head || !head->is_primary()) continue;
    const auto [x, y] = head_position(this, layout, i, caps);
    gtk_window_move(GTK_WINDOW(this), x, y);
    p.fullscreen_after_move = gtk_widget_get_mapped(GTK_WIDGET(this));
    break;
  }

  if (n >= 2 && viewer && client) {
    if (viewer->high_pixel_density() &&
        !monitors::multi_monitor::supports_high_pixel_density(client->display().caps())) {
      notify_high_pixel_density_unsupported(*client, layout);
    }
    viewer->set_requests_layout(false);
    viewer->set_multi_monitor_layout(layout);
    client->display().request_layout(adjusted);
  }
  gtk_window_fullscreen(GTK_WINDOW(this));
}

GtkWidget* VyxWindow::monitor_selection_dialog() const { return priv(this).monitor_selection_dialog.kept(); }

void VyxWindow::update_fullscreen_buttons() {
  Private& p = priv(this);
  std::optional<vyx::Client> client;
  if (p.connection_viewer) client = p.connection_viewer->client();
  const std::optional<vyx::ClientStatus> status = client ? std::optional(client->status()) : std::nullopt;
  if (status == vyx::ClientStatus::Connecting || status == vyx::ClientStatus::Connected) {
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
