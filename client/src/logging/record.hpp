#pragma once

#include <string_view>

#include "client/src/logging/level.hpp"

namespace corvanes::logging {

// One log call as handed to the installed sink. The views live for the call only.
struct Record {
  Level level;
  std::string_view target;
  std::string_view module_path;
  std::string_view message;
};

}  // namespace corvanes::logging
