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

bool new_window_work_area(GdkDisplay* display, GdkRectangle* work_area) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  gdk_monitor_get_workarea(monitor, work_area);
  return true;
}

void fit_default_size_to_work_area(GtkWindow* window) {
  GdkRectangle work_area{};
  if (!new_window_work_area(gtk_widget_get_display(GTK_WIDGET(window)), &work_area)) return;
  ContentSize wanted;
  gtk_window_get_default_size(window, &wanted.width, &wanted.height);
  if (wanted.width <= 0 || wanted.height <= 0) return;

  // The window's minimum size is its title bar's above its content's, within its borders: what
  // it asks beyond the larger of the two in width, and beyond its content in height, is the
  // decoration GTK adds around the default size.
  const ContentSize whole = minimum_size(GTK_WIDGET(window));
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  const ContentSize title = minimum_size(gtk_window_get_titlebar(window));
  const ContentSize content = child && gtk_widget_get_visible(child) ? minimum_size(child) : ContentSize{};
  const int decoration_width = std::max(0, whole.width - std::max(title.width, content.width));
  const int decoration_height = std::max(0, whole.height - content.height);

  const ContentSize fitted = fitted_content_size(wanted, work_area, decoration_width, decoration_height);
  if (fitted == wanted) return;
  logging::info(kWindowFitLog, "The window's content is {}x{} to fit the screen's work area of {}x{}", fitted.width,
                fitted.height, work_area.width, work_area.height);
  gtk_window_set_default_size(window, fitted.width, fitted.height);
}

}  // namespace corvanes::window
