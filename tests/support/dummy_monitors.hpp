#pragma once

// The monitors of the dummy multi-monitor X server (tests/support/dummy-xorg): a test arranges
// the server's outputs with xrandr and goes on once GDK reports exactly that arrangement.
//
//   ASSERT_EQ(arrange_monitors(kTwoMonitors), "");
//   // GDK now lists DUMMY0 at (0, 0) and DUMMY1 at (1920, 0)
//   EXPECT_TRUE(run_until([&] { return monitor_model(window) == "DUMMY1"; }));

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace corvanes::testing {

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
// then iterates the default main context until GDK's default display has exactly these monitors
// (its geometry times its scale factor, moved as xrandr moves the arrangement: its top-left corner
// to the origin). Empty on success, otherwise what went wrong. GTK must be initialised.
std::string arrange_monitors(const std::vector<DummyMonitor>& monitors);

// The arrangements most tests use: two monitors side by side (DUMMY0 1920x1080, DUMMY1 1280x1024)
// and three of three sizes in a row (1280x1024, 1024x768, 800x600), all top-aligned.
inline const std::vector<DummyMonitor> kTwoMonitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
inline const std::vector<DummyMonitor> kThreeMonitors = {{0, 0, 1280, 1024}, {1280, 0, 1024, 768}, {2304, 0, 800, 600}};

// The model of the monitor GDK places `widget`'s window on ("DUMMY0", ...); empty while the
// widget has no window or GDK names no monitor.
std::string monitor_model(GtkWidget* widget);

}  // namespace corvanes::testing
