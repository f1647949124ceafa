#pragma once

// Included by a test binary, this makes a critical (or an error) from GLib, GTK or the code
// under test stop the binary: a critical means some code misused an API, and a test that went
// on after it would pass on undefined behaviour. Tests that raise criticals on purpose (the
// logger's routing of GLib's messages) leave it out.

#include <glib.h>

namespace corvanes::testing {

inline const bool criticals_are_fatal = [] {
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  return true;
}();

}  // namespace corvanes::testing
