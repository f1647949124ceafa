#pragma once

// The monitors of the dummy multi-monitor X server (tests/support/dummy-xorg): a test arranges
// the server's outputs with xrandr and goes on once GDK reports exactly that arrangement.
//
//   ASSERT_EQ(arrange_monitors({{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}), "");
//   // GDK now lists DUMMY0 at (0, 0) and DUMMY1 at (1920, 0)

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

}  // namespace corvanes::testing
