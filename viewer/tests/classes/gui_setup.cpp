/*
 * Builds the process-wide GUI state on the first request and gives that same answer to later ones;
 * the other two functions forward to the viewer's log and the main loop.
 */
#include "viewer/tests/classes/gui_setup.hpp"

#include <gtk/gtk.h>

#include "tests/support/display_required.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/private_environment.hpp"
#include "viewer/src/app/resources.hpp"

namespace viewer::testing {

std::vector<LogRecord> take_log() { return viewer_log().take(); }

bool gui_ready() {
  // The static runs the lambda once, so a failed setup stays failed.
  static const bool ready = [] {
    // No session bus: the test application registers as a plain non-unique one.
    corvanes::testing::use_private_environment(nullptr, corvanes::testing::SessionBus::Absent);
    viewer_log();
    if (!viewer::app::register_resource_bundle()) return false;
    return corvanes::testing::display_unavailable().empty();
  }();
  return ready;
}

void drain_main_context() { corvanes::testing::drain(); }

}  // namespace viewer::testing
