// The connection widget's display layouts. In one window the session's display follows the
// widget's size (adaptive resolution) or the configured resolution, all heads in the widget's
// frame. Across monitors the session's layout matches the local monitors: the head of the monitor
// that holds the main window stays in the frame, every further head is shown fullscreen in a
// secondary window on its own monitor. The streaming window decides when to spread the session
// over the monitors; the widget asks, compares, builds the windows and falls back to one window
// when the layouts part.

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/connection/display_layouts.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/connection/vyx_connection_viewer_private.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/monitors/multi_monitor.hpp"
#include "viewer/src/monitors/vyx_secondary_window.hpp"
#include "viewer/src/session/notification_support.hpp"
#include "vyx/notification.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::connection {

namespace connection_viewer {

GtkWindow* toplevel_window(VyxConnectionViewer* self) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(self));
  return GTK_IS_WINDOW(toplevel) && gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

}  // namespace connection_viewer

namespace detail {
namespace {

namespace glib = corvanes::glib;

constexpr const char kDismissAction[] = "notification.dismiss";

// The default screen's resolution as a head's dpi.
std::uint32_t screen_dpi() {
  GdkScreen* screen = gdk_screen_get_default();
  return layout_dpi(screen ? gdk_screen_get_resolution(screen) : -1.0);
}

// The display's capabilities while high pixel density is on; none otherwise.
std::optional<vyx::DisplayCaps> density_caps(const Private& p, const vyx::Display& display) {
  if (!p.high_pixel_density) return std::nullopt;
  return display.caps();
}

void log_mapping(const corvanes::Result<void>& mapped) {
  if (!mapped) logging::warn(kImpLog, "Mapping failed: {}", mapped.error().message);
}

// The detailed name of "notification.dismiss" for notification `id` (target type "t").
// Tells the user that the session left the monitors because the server answered another layout.
void add_mismatch_notice(const vyx::Client& client, const std::string& server, const std::string& requested) {
  const vyx::Notification notification = vyx::Notification::new_();
  notification.set_heading_text(base::translated_text("Exiting fullscreen mode"));
  // The notification rows show the text as markup.
  notification.set_text(base::translated_markup(
      "Server and client monitor layouts do not match.\nServer: {}\nClient: {}", server, requested));
  notification.set_level(vyx::NotificationLevel::Warning);
  notification.set_primary_action(
      std::string_view(base::translated_text("Dismiss")),
      session::detailed_action_name(kDismissAction, g_variant_new_uint64(notification.id())));
  client.notification_store().add_notification(notification);
}

// All heads in one new view in the widget's frame.
corvanes::Result<void> create_display_view(VyxConnectionViewer* self, const vyx::Display& display) {
  const Private& p = priv(self);
  const auto view = vyx::DisplayView::adopt(vyx_gtk_display_view_new(GTK_WIDGET(p.primary_frame)));
  const vyx::DisplayMapper mapper = display.mapper();
  auto mapped = mapper.map_all(view);
  if (mapped) mapper.set_scaling(p.high_pixel_density);
  return mapped;
}

// The session can no longer keep the monitors: all heads back in the frame, the secondary windows
// go, then the window is told. It turns "requests-layout" on again, which asks for the configured
// resolution only out of multi-monitor mode: the mode ends before it hears.
void fall_back_to_one_window(VyxConnectionViewer* self, const vyx::Display& display) {
  log_mapping(create_display_view(self, display));
  destroy_secondary_windows(self);
  emit_multi_monitor_lost(self);
}

// A secondary window's state: leaving fullscreen gives up the monitors.
bool on_secondary_window_state(VyxConnectionViewer* self, GdkEvent* event) {
  const Private& p = priv(self);
  if (!p.multi_monitor || !event || event->type != GDK_WINDOW_STATE) return false;
  const GdkEventWindowState& state = event->window_state;
  if (!(state.changed_mask & GDK_WINDOW_STATE_FULLSCREEN) || (state.new_window_state & GDK_WINDOW_STATE_FULLSCREEN))
    return false;
  if (!p.client) return false;
  fall_back_to_one_window(self, p.client->display());
  return true;
}

// Why the matched layout cannot be spread over the monitors; empty when it can.
std::string secondary_windows_problem(const Private& p, const vyx::DisplayLayout& adjusted,
                                      const std::optional<std::vector<vyx::Rect>>& topology,
                                      const std::optional<vyx::DisplayLayout>& server) {
  if (!server) return "the display has no layout";
  if (!topology) return "no monitor topology";
  if (p.head_order.size() != server->n_heads())
    return fmt::format("{} head indices for {} heads of the server", p.head_order.size(), server->n_heads());
  for (std::uint32_t k : p.head_order) {
    auto head = adjusted.head(k);
    if (!head) return fmt::format("head {} is not in the requested layout", k);
    if (!head->is_primary() && k >= topology->size()) return fmt::format("no monitor for head {}", k);
  }
  return {};
}

// The local monitor behind head `k` of the requested layout: the topology entry of the local
// monitor whose head has that head's origin, so that a layout of some of the monitors finds its
// own ones; entry `k` when none has.
vyx::Rect monitor_of_head(VyxConnectionViewer* self, const std::optional<vyx::DisplayLayout>& requested,
                          std::uint32_t k, const std::vector<vyx::Rect>& topology,
                          const std::optional<vyx::DisplayCaps>& caps) {
  const std::optional<vyx::DisplayHead> head = requested ? requested->head(k) : std::nullopt;
  const auto local = monitors::multi_monitor::client_display_layout(GTK_WIDGET(self), caps);
  if (head && local) {
    const vyx::Rect origin = head->rect();
    for (std::uint32_t j = 0; j < local->n_heads() && j < topology.size(); ++j) {
      const auto candidate = local->head(j);
      if (candidate && candidate->rect().x == origin.x && candidate->rect().y == origin.y) return topology[j];
    }
  }
  return topology[k];
}

// Destroys secondary windows taken out of the widget's list.
void destroy_windows(std::vector<glib::Ref<GtkWidget>> windows) {
  for (auto& window : windows) {
    if (gtk_widget_get_visible(window.get())) {
      logging::debug(kImpLog, "Destroying secondary window");
    } else {
      logging::debug(kImpLog, "Closing secondary window");
      // A secondary window refuses to be closed: once asked, it is destroyed all the same,
      // or it would stay alive, hidden, holding the client.
      gtk_window_close(GTK_WINDOW(window.get()));
    }
    gtk_widget_destroy(window.get());
  }
}

// The views and windows of a matched layout: server head i shows in the frame when its head in
// the requested layout is the primary one, else fullscreen in a window of its own monitor.
corvanes::Result<void> create_secondary_windows(VyxConnectionViewer* self, const vyx::Display& display) {
  Private& p = priv(self);
  const vyx::DisplayLayout adjusted = monitors::multi_monitor::adjust_layout(p.requested_layout);
  const auto caps = density_caps(p, display);
  const auto topology = monitors::multi_monitor::monitor_topology(caps);
  const std::string problem = secondary_windows_problem(p, adjusted, topology, display.layout());
  if (!problem.empty() || !p.client) {
    logging::warn(kImpLog, "Unable to create secondary windows: {}", problem.empty() ? "no client" : problem);
    fall_back_to_one_window(self, display);
    return {};
  }
  // A layout that matches again while the windows of the last match stand (the all-monitor
  // start still pending when the session is already across) replaces them: they go once the new
  // mappings stand, so that none stays fullscreen with nothing left to destroy it.
  std::vector<glib::Ref<GtkWidget>> replaced = std::exchange(p.secondary_windows, {});
  GtkWindow* toplevel = connection_viewer::toplevel_window(self);
  const char* title = toplevel ? gtk_window_get_title(toplevel) : nullptr;
  const std::string own_title = title ? title : "";
  std::vector<vyx::DisplayMapping> mappings;
  std::vector<glib::Ref<GtkWidget>> windows;
  const std::vector<std::uint32_t> order = p.head_order;
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    const std::uint32_t k = order[i];
    GtkWidget* parent = GTK_WIDGET(p.primary_frame);
    if (!adjusted.head(k)->is_primary()) {
      const vyx::Rect monitor = monitor_of_head(self, p.requested_layout, k, *topology, caps);
      auto window = monitors::VyxSecondaryWindow::create(title ? own_title.c_str() : nullptr, monitor, *p.client);
      parent = GTK_WIDGET(window.get());
      gtk_window_move(GTK_WINDOW(parent), monitor.x, monitor.y);
      gtk_widget_show(parent);
      gtk_window_fullscreen(GTK_WINDOW(parent));
      glib::connect(parent, "window-state-event", self,
                    [self](GdkEvent* event) -> bool { return on_secondary_window_state(self, event); });
      windows.push_back(glib::Ref<GtkWidget>::retain(parent));
    }
    const auto view = vyx::DisplayView::adopt(vyx_gtk_display_view_new(parent));
    mappings.push_back(vyx::DisplayMapping::new_(view, i));
  }
  p.secondary_windows = std::move(windows);
  std::vector<const vyx::DisplayMapping*> list;
  for (const auto& mapping : mappings) list.push_back(&mapping);
  const vyx::DisplayMapper mapper = display.mapper();
  auto mapped = mapper.map(list);
  if (mapped) mapper.set_scaling(monitors::multi_monitor::supports_high_pixel_density(caps));
  destroy_windows(std::move(replaced));
  return mapped;
}

// The local monitors' layout and the display's, or none when either is missing.
std::optional<std::pair<vyx::DisplayLayout, vyx::DisplayLayout>> compare_monitor_layout(VyxConnectionViewer* self,
                                                                                        const vyx::Display& display) {
  const Private& p = priv(self);
  GtkWindow* toplevel = connection_viewer::toplevel_window(self);
  if (!toplevel) return std::nullopt;
  auto local = monitors::multi_monitor::client_display_layout(GTK_WIDGET(toplevel), density_caps(p, display));
  auto server = display.layout();
  if (!local || !server) return std::nullopt;
  return std::pair{std::move(*server), std::move(*local)};
}

}  // namespace

void request_window_layout(VyxConnectionViewer* self, const vyx::Display& display, bool enabled) {
  Private& p = priv(self);
  if (!enabled || !display.adaptive_resolution()) return;
  GtkWidget* stack = GTK_WIDGET(p.stack);
  const int scale = p.high_pixel_density ? gtk_widget_get_scale_factor(stack) : 1;
  const std::int32_t width = gtk_widget_get_allocated_width(stack) * scale;
  const std::int32_t height = gtk_widget_get_allocated_height(stack) * scale;
  if (width < 1 || height < 1) {
    logging::warn(kImpLog, "Invalid window size {}x{}", width, height);
    return;
  }
  if (!p.last_window_size.take(width, height)) return;
  display.request_layout(one_head_layout(width, height, screen_dpi()));
}

void request_initial_layout(VyxConnectionViewer* self, const vyx::Client& client) {
  Private& p = priv(self);
  const config::ConnectionConfig::Fields& f = p.config->fields;
  if (f.fullscreen.value_or(false) && f.use_all_monitors.value_or(false)) {
    self->set_requests_layout(false);
    p.pending_all_monitor_start = true;
  } else if (client.display().adaptive_resolution()) {
    p.last_window_size.clear();
    request_window_layout(self, client.display(), true);
  } else {
    p.pending_all_monitor_start = false;
    self->request_resolution_layout();
  }
}

void on_adaptive_resolution_changed(VyxConnectionViewer* self) {
  Private& p = priv(self);
  if (!p.client) return;
  p.last_window_size.clear();
  request_window_layout(self, p.client->display(), !p.multi_monitor);
  emit_display_config_changed(self);
}

void apply_display_config(VyxConnectionViewer* self) {
  Private& p = priv(self);
  if (!p.client) return;
  const vyx::Display display = p.client->display();
  if (!p.multi_monitor) {
    log_mapping(create_display_view(self, display));
  } else if (p.needs_layout) {
    p.needs_layout = false;
    log_mapping(create_secondary_windows(self, display));
  }
  if (p.pending_all_monitor_start && p.client) {
    p.pending_all_monitor_start = false;
    GtkWindow* toplevel = connection_viewer::toplevel_window(self);
    auto local = toplevel
                     ? monitors::multi_monitor::client_display_layout(GTK_WIDGET(toplevel), density_caps(p, display))
                     : std::nullopt;
    if (local) {
      self->request_layout(true, *local);
    } else {
      // Nothing to spread the session over yet: the display stays in the main window, whose
      // layout it follows again.
      logging::warn(kImpLog, "No monitor layout for fullscreen on all monitors; the display stays in the main window");
      self->set_requests_layout(true);
    }
  }
  emit_display_config_changed(self);
}

void on_layout_received(VyxConnectionViewer* self, VyxDisplayLayout* layout) {
  Private& p = priv(self);
  if (!p.multi_monitor || !p.client) return;
  const vyx::Client client = *p.client;
  const vyx::Display display = client.display();
  const vyx::DisplayLayout adjusted = monitors::multi_monitor::adjust_layout(p.requested_layout);
  std::optional<vyx::DisplayLayout> received;
  if (layout) received = vyx::DisplayLayout::adopt(vyx_display_layout_ref(layout));
  auto order = received ? received->reorder(adjusted, kLayoutMatchFlags) : std::nullopt;
  if (order) {
    // The windows follow on the next layout notification.
    p.head_order = std::move(*order);
    return;
  }
  log_mapping(create_display_view(self, display));
  if (p.needs_layout) {
    const std::string server = received ? connection_viewer::describe_layout(*received) : std::string();
    const std::string requested = connection_viewer::describe_layout(adjusted);
    logging::warn(kImpLog, "Failed to set display layout. Server: {}, Client: {}", server, requested);
    add_mismatch_notice(client, server, requested);
  }
  // Out of multi-monitor mode before the window hears (see fall_back_to_one_window).
  destroy_secondary_windows(self);
  emit_multi_monitor_lost(self);
  emit_display_config_changed(self);
}

void write_requests_layout(VyxConnectionViewer* self, bool value) {
  Private& p = priv(self);
  if (p.requests_layout == value) return;
  p.last_window_size.clear();
  p.requests_layout = value;
  notify_property(self, kPropRequestsLayout);
  if (value && p.client && !p.client->display().adaptive_resolution() && !p.multi_monitor)
    self->request_resolution_layout();
}

void write_high_pixel_density(VyxConnectionViewer* self, bool value) {
  Private& p = priv(self);
  if (p.high_pixel_density == value) return;
  p.high_pixel_density = value;
  if (p.client) {
    const vyx::Display display = p.client->display();
    if (!p.multi_monitor) {
      display.mapper().set_scaling(value);
      request_window_layout(self, display, p.requests_layout);
    } else if (auto layouts = compare_monitor_layout(self, display); !layouts) {
      logging::info(kImpLog, "Unable to describe layout in set_high_pixel_density");
    } else if (layouts->first.reorder(layouts->second, kLayoutMatchFlags)) {
      display.mapper().set_scaling(monitors::multi_monitor::supports_high_pixel_density(density_caps(p, display)));
    } else {
      fall_back_to_one_window(self, display);
    }
  }
  notify_property(self, kPropHighPixelDensity);
}

void destroy_secondary_windows(VyxConnectionViewer* self) {
  Private& p = priv(self);
  p.multi_monitor = false;
  if (!std::exchange(p.needs_layout, false)) destroy_windows(std::exchange(p.secondary_windows, {}));
  p.head_order.clear();
  p.requested_layout.reset();
}

}  // namespace detail

using namespace detail;

void VyxConnectionViewer::request_resolution_layout() {
  const Private& p = priv(this);
  if (!p.client) return;
  auto settings = corvanes::glib::open_settings(config::kStateConnectionSchema);
  guint32 width = 0;
  guint32 height = 0;
  g_settings_get(settings.get(), "resolution", "(uu)", &width, &height);
  if (width == 0 || height == 0) return;
  p.client->display().request_layout(
      one_head_layout(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), screen_dpi()));
}

void VyxConnectionViewer::set_multi_monitor_layout(const std::optional<vyx::DisplayLayout>& layout) {
  Private& p = priv(this);
  if (layout) {
    if (p.multi_monitor) return;
    request_layout(false, *layout);
  } else {
    if (!p.multi_monitor) return;
    if (p.client) log_mapping(create_display_view(this, p.client->display()));
    destroy_secondary_windows(this);
  }
  emit_display_config_changed(this);
}

void VyxConnectionViewer::request_layout(bool request, const vyx::DisplayLayout& client_layout) {
  Private& p = priv(this);
  if (!p.client) return;
  const vyx::Display display = p.client->display();
  const auto server = display.layout();
  if (!server) return;
  p.multi_monitor = true;
  p.requested_layout = client_layout;
  auto order = server->reorder(client_layout, kLayoutMatchFlags);
  p.needs_layout = !order;
  if (!order) {
    if (request) display.request_layout(client_layout);
    return;
  }
  p.head_order = std::move(*order);
  log_mapping(create_secondary_windows(this, display));
}

}  // namespace viewer::connection
