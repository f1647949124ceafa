#pragma once

// What the class tests share: private folders and in-memory settings, the viewer's logger with
// every record kept for the tests (GLib's own warnings too), the resource bundle and GTK.

#include <glib.h>

#include <string>
#include <vector>

namespace viewer::testing {

// One record that reached GLib's structured log writer.
struct LogRecord {
  GLogLevelFlags level;
  std::string domain;
  std::string module_path;
  std::string message;
};

// The records written since the last call, oldest first.
std::vector<LogRecord> take_log();

// Sets up the process once: environment, log writer, the viewer's logger, the resource bundle,
// then GTK. False when there is no display.
bool gui_ready();

// Iterates the default main context until nothing is ready.
void drain_main_context();

}  // namespace viewer::testing
