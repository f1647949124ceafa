#include "client/src/window/window_fit.hpp"

#include <algorithm>

#include "client/src/logging/log.hpp"

namespace corvanes::window {
namespace {

constexpr auto kWindowFitLog = logging::LogTarget::client("client::window");

int fit_one(int wanted, int available, int decoration) { return std::max(1, std::min(wanted, available - decoration)); }

// The minimum width and height of `widget`, 0 x 0 when there is none.
ContentSize minimum_size(GtkWidget* widget) {
  ContentSize size;
  if (!widget) return size;
  gtk_widget_get_preferred_width(widget, &size.width, nullptr);
  gtk_widget_get_preferred_height_for_width(widget, size.width, &size.height, nullptr);
  return size;
}

}  // namespace

ContentSize fitted_content_size(ContentSize wanted, const GdkRectangle& work_area, int decoration_width,
                                int decoration_height) {
  return {fit_one(wanted.width, work_area.width, decoration_width),
          fit_one(wanted.height, work_area.height, decoration_height)};
}

GdkMonitor* new_window_monitor(GdkDisplay* display) {
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      GdkScreen* screen = nullptr;
      int x = 0, y = 0;
      gdk_device_get_position(pointer, &screen, &x, &y);
      if (screen) monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

bool new_window_work_area(GdkDisplay* display, GdkRectangle* work_area) {
  GdkMonitor* monitor = new_window_monitor(display);
  if (!monitor) return false;
  gdk_monitor_get_workarea(monitor, work_area);
  return true;
}

namespace {

// What the window is fitted from: the content size it wants and the decoration GTK adds.
struct WindowFit {
  ContentSize wanted;
  int decoration_width = 0;
  int decoration_height = 0;
};

constexpr char kWindowFitKey[] = "corvanes-window-fit";

// Gives `window` the content size that fits `work_area`, when it has another one.
void fit_to(GtkWindow* window, const WindowFit& fit, const GdkRectangle& work_area, bool shown) {
  const ContentSize fitted = fitted_content_size(fit.wanted, work_area, fit.decoration_width, fit.decoration_height);
  ContentSize current;
  gtk_window_get_default_size(window, &current.width, &current.height);
  if (fitted == current) return;
  logging::info(kWindowFitLog, "The window's content is {}x{} to fit the screen's work area of {}x{}", fitted.width,
                fitted.height, work_area.width, work_area.height);
  gtk_window_set_default_size(window, fitted.width, fitted.height);
  // A window already shown that is not resizable takes its new size only when asked for it.
  if (shown) gtk_window_resize(window, fitted.width, fitted.height);
}

// Once placed (mapped where the window manager put it, which may be where it already was, so
// that no configure event comes) and after each move: the monitor the window is shown on (the one
// holding most of it) may not be the one it was fitted to.
gboolean fit_to_its_monitor(GtkWidget* widget, GdkEvent*, gpointer) {
  auto* fit = static_cast<const WindowFit*>(g_object_get_data(G_OBJECT(widget), kWindowFitKey));
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (!fit || !surface) return FALSE;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), surface);
  if (!monitor) return FALSE;
  GdkRectangle work_area{};
  gdk_monitor_get_workarea(monitor, &work_area);
  fit_to(GTK_WINDOW(widget), *fit, work_area, true);
  return FALSE;
}

}  // namespace

void fit_default_size_to_work_area(GtkWindow* window) {
  WindowFit fit;
  gtk_window_get_default_size(window, &fit.wanted.width, &fit.wanted.height);
  if (fit.wanted.width <= 0 || fit.wanted.height <= 0) return;

  // The window's minimum size is its title bar's above its content's, within its borders: what
  // it asks beyond the larger of the two in width, and beyond its content in height, is the
  // decoration GTK adds around the default size.
  const ContentSize whole = minimum_size(GTK_WIDGET(window));
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  const ContentSize title = minimum_size(gtk_window_get_titlebar(window));
  const ContentSize content = child && gtk_widget_get_visible(child) ? minimum_size(child) : ContentSize{};
  fit.decoration_width = std::max(0, whole.width - std::max(title.width, content.width));
  fit.decoration_height = std::max(0, whole.height - content.height);

  GdkRectangle work_area{};
  if (new_window_work_area(gtk_widget_get_display(GTK_WIDGET(window)), &work_area))
    fit_to(window, fit, work_area, false);
  g_object_set_data_full(G_OBJECT(window), kWindowFitKey, new WindowFit(fit),
                         [](gpointer data) { delete static_cast<WindowFit*>(data); });
  g_signal_connect(window, "map-event", G_CALLBACK(fit_to_its_monitor), nullptr);
  g_signal_connect(window, "configure-event", G_CALLBACK(fit_to_its_monitor), nullptr);
}

}  // namespace corvanes::window
