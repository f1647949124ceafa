#pragma once

// One X display of the test binary's own: Xvfb with openbox, started on first use and stopped at
// the binary's end, so window states (maximized, sticky, iconified, fullscreen) have a window
// manager to carry them out and no other test's windows are in the way. With
// CORVANES_E2E_GIVEN_DISPLAY=1 it starts nothing and is $DISPLAY: the binary then runs on a server
// that already has a window manager (the multi-monitor rig's, through `dummy-xorg exec`).

#include <gio/gio.h>

#include <string>

namespace corvanes::testing {

class PrivateDisplay {
 public:
  static PrivateDisplay& get();

  // ":N" (or the given $DISPLAY), empty when it could not be started.
  const std::string& name() const { return name_; }
  // Why `name()` is empty.
  const std::string& why() const { return why_; }

  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

 private:
  PrivateDisplay();
  void start();

  std::string name_;
  std::string why_;
  GSubprocess* xvfb_ = nullptr;
  GSubprocess* openbox_ = nullptr;
};

}  // namespace corvanes::testing
