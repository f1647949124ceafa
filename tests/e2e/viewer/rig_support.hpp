#pragma once

// What the stand-alone, notice and layout roads add to every road's support: the viewer's window
// made the active one, the drawn desktop waited for inside that window, a screenshot once the
// screen stands still, the streaming window's actions as its toolbar activates them, and the
// viewer's normal end.

#include <string>

#include "tests/e2e/viewer/e2e_viewer_support.hpp"

namespace corvanes::e2e::viewer {

// Waits for the viewer's only visible window and makes it the active one.
bool activate_only_window(ViewerRun& viewer);
// Waits until the stand-in's first remote head (red) covers most of the viewer's main window; the
// screen is kept as "<run>-<what>.png" in the artefacts folder (the last look when it never does).
bool wait_for_desktop_in_window(ViewerRun& viewer, const std::string& what);
// Keeps the screen as "<run>-<what>.png" once it stands still (two looks a moment apart alike: a
// page the window switched to has finished fading in).
void keep_screen(ViewerRun& viewer, const std::string& what);

// Activates one of the first streaming window's actions ("fullscreen-all-monitors") as its toolbar
// does, through the actions the application exports on the session bus; the exit status of gdbus.
int window_action(const std::string& action);

// Keeps the call log for the audit, quits the viewer through its application's "quit" action and
// expects a normal end.
void quit_viewer(ViewerRun& viewer);

}  // namespace corvanes::e2e::viewer
