#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/glib/ref.hpp"

namespace corvanes::testing {

// Changes to a child's environment: a value sets the variable, none removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A subprocess launcher with `flags` and the environment changes applied.
inline glib::Ref<GSubprocessLauncher> subprocess_launcher(GSubprocessFlags flags, const EnvChanges& env) {
  auto launcher = glib::adopt_ref(g_subprocess_launcher_new(flags));
  for (const auto& [name, value] : env) {
    if (value)
      g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value->c_str(), TRUE);
    else
      g_subprocess_launcher_unsetenv(launcher.get(), name.c_str());
  }
  return launcher;
}

}  // namespace corvanes::testing
