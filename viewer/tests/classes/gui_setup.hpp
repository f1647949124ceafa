#pragma once

// What the class tests share: private folders and in-memory settings (test_environment.hpp), the
// viewer's log captured with every record kept for the tests, GLib's own warnings too
// (glib_log_capture.hpp), the resource bundle and GTK.

#include <vector>

#include "tests/support/display_required.hpp"
#include "viewer/tests/support/glib_log_capture.hpp"

namespace viewer::testing {

// The records written since the last call, oldest first.
std::vector<LogRecord> take_log();

// Sets up the process once: environment, the captured log with the viewer's logger, the
// resource bundle, then GTK (display_required.hpp). False when the bundle did not register or
// there is no display.
bool gui_ready();

// Iterates the default main context until nothing is ready.
void drain_main_context();

}  // namespace viewer::testing

// Ends the calling function (a test's body, SetUp or SetUpTestSuite) unless gui_ready(): without a
// display as CORVANES_REQUIRE_DISPLAY does, with a failure when the resource bundle did not register.
#define VIEWER_REQUIRE_GUI()                                     \
  do {                                                           \
    if (!::viewer::testing::gui_ready()) {                       \
      CORVANES_REQUIRE_DISPLAY();                                \
      FAIL() << "the viewer's resource bundle did not register"; \
    }                                                            \
  } while (false)
