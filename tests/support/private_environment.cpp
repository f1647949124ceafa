/*
 * Redirects the process's home, XDG folders and settings through two function-local statics: the
 * first call makes the folder and sets the variables, and later calls just return that folder.
 */
#include "tests/support/private_environment.hpp"

#include <glib.h>

#include <string>

namespace corvanes::testing {

const TempFolder& use_private_environment(const char* schema_dir, SessionBus bus) {
  static const TempFolder home;
  // The language runs this initialiser once, so the `schema_dir` and `bus` of the first call count
  // and those of later calls are ignored.
  static const bool done = [&] {
    g_setenv("HOME", home.path().c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), TRUE);
    g_setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), TRUE);
    g_setenv("XDG_RUNTIME_DIR", home.path().c_str(), TRUE);
    if (schema_dir) g_setenv("GSETTINGS_SCHEMA_DIR", schema_dir, FALSE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    // The web view's processes connect to no accessibility bus (nor start one and wait for it).
    g_setenv("WEBKIT_A11Y_BUS_ADDRESS", "", TRUE);
    if (bus == SessionBus::Absent)
      g_setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus")).c_str(), TRUE);
    return true;
  }();
  (void)done;
  return home;
}

}  // namespace corvanes::testing
