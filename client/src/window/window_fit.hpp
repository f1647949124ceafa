#pragma once

// The main window's size on a small screen. The window is not resizable and its content, the web
// view, has the template's default size (1024 x 768); with the header bar and the window's
// borders that does not fit a small monitor (a 1366 x 768 laptop, an 800 x 600 screen), whose
// window manager cannot then bring the bottom of the page or the header bar's buttons into view.
// Where the monitor's work area is smaller than the whole window, the content is made smaller so
// that the whole window, header bar included, fits; on larger screens the default size stays.

#include <gtk/gtk.h>

namespace corvanes::window {

struct ContentSize {
  int width = 0;
  int height = 0;
  bool operator==(const ContentSize&) const = default;
};

// The content size for `wanted` content in `work_area` when the window adds `decoration_width`
// and `decoration_height` around its content: `wanted` in each dimension where the whole window
// fits, otherwise what is left of the work area after the decoration, never less than 1.
ContentSize fitted_content_size(ContentSize wanted, const GdkRectangle& work_area, int decoration_width,
                                int decoration_height);

// The monitor a new window opens on: the one that holds the pointer, where GNOME and most window
// managers place a new window; the primary monitor (or the first one when the display names no
// primary) when the pointer's position is not known. None when the display has no monitor.
GdkMonitor* new_window_monitor(GdkDisplay* display);

// The work area of new_window_monitor(`display`). False when the display has no monitor.
bool new_window_work_area(GdkDisplay* display, GdkRectangle* work_area);

// Makes `window`'s default size (the size of its content) fit the work area of the monitor it
// opens on, measuring its decoration (title bar and borders) with GTK's own size requests, and
// keeps it fitted to the monitor it is shown on: once the window manager has placed it, and each
// time it is moved to another monitor, its content is again the default size it had here where
// the whole window fits that monitor's work area, else what that work area leaves. Call once,
// before the window is first shown; a window that already fits keeps its default size.
void fit_default_size_to_work_area(GtkWindow* window);

}  // namespace corvanes::window
