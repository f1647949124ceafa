#pragma once

// The viewer's process entry: resources, locale and text domain, the application and its run.

namespace viewer::app {

// Runs the viewer with the process arguments. Always 0: a run that failed says why on standard
// output ("Failed to run application: '...'") and still ends normally.
int run_viewer(int argc, char** argv);

}  // namespace viewer::app
