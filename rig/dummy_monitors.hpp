#pragma once

// The monitors of the dummy multi-monitor X server (rig/dummy-xorg), which the multi-monitor
// tests and the benchmarks share: a program arranges the server's outputs with xrandr and goes on
// once GDK reports exactly that arrangement.
//
//   std::string failure = rig::arrange_monitors(rig::kTwoMonitors, std::chrono::seconds(20));
//   // empty: GDK now lists DUMMY0 at (0, 0) and DUMMY1 at (1920, 0)
//
// The tests use it through tests/support/dummy_monitors.hpp, with their scaled time limit.

#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvanes::rig {

// One monitor in device pixels, as xrandr sets it.
struct DummyMonitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Whether this process runs on the dummy server (through `dummy-xorg exec`); otherwise the reason
// why not, for a skip.
bool on_dummy_xorg(std::string* reason);

// Gives the outputs DUMMY0, DUMMY1, ... these monitors in order and turns every other output off,
// then iterates the calling thread's default main context until GDK's default display has exactly
// these monitors (its geometry times its scale factor, moved as xrandr moves the arrangement: its
// top-left corner to the origin). Each wait (for the window manager, for GDK) gives up after
// `limit`. Empty on success, otherwise what went wrong. GTK must be initialised.
std::string arrange_monitors(const std::vector<DummyMonitor>& monitors, std::chrono::milliseconds limit);

// The arrangements most tests use: two monitors side by side (DUMMY0 1920x1080, DUMMY1 1280x1024)
// and three of three sizes in a row (1280x1024, 1024x768, 800x600), all top-aligned.
inline const std::vector<DummyMonitor> kTwoMonitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
inline const std::vector<DummyMonitor> kThreeMonitors = {{0, 0, 1280, 1024}, {1280, 0, 1024, 768}, {2304, 0, 800, 600}};

// The model of the monitor GDK places `widget`'s window on ("DUMMY0", ...); empty while the
// widget has no window or GDK names no monitor.
std::string monitor_model(GtkWidget* widget);

}  // namespace corvanes::rig
