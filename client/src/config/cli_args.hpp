#pragma once

// The flags and texts the command line gave this process, shared by the application and its
// windows (boxed type "CliArgs": a copy adds a reference to the same record).

#include <glib-object.h>

#include <optional>
#include <string>

#include "common/glib/shared.hpp"

namespace corvanes::config {

struct CliArgs {
  // Words handed on to the streaming viewer ("client-options").
  std::optional<std::string> client_options;
  bool l3 = false;
  bool l4 = false;
  bool embedded_mode = false;

  // Read from a command line's options dictionary (as GApplication hands it over).
  static CliArgs from_options(GVariantDict* options);
};

GType cli_args_get_type();

}  // namespace corvanes::config
