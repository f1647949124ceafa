/*
 * Redirects the process's environment into one temporary folder, on the first call only, through
 * two function-local statics.
 */
#include "viewer/tests/support/test_environment.hpp"

#include <glib.h>

#include <string>

#include "tests/support/temp_folder.hpp"

namespace viewer::testing {

void use_private_environment() {
  static const corvanes::testing::TempFolder home;
  // Must follow `home`, whose path the lambda reads.
  static const bool done = [] {
    g_setenv("HOME", home.path().c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (home / "data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
    g_setenv("XDG_CACHE_HOME", (home / "cache").c_str(), TRUE);
    g_setenv("XDG_RUNTIME_DIR", home.path().c_str(), TRUE);
    // GIO chooses its default settings backend once, so this has to be set before the first
    // GSettings object.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus")).c_str(), TRUE);
    return true;
  }();
  (void)done;
}

}  // namespace viewer::testing
