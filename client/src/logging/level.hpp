#pragma once

#include <string_view>

namespace corvanes::logging {

// Levels from most to least severe. A record passes the logger's maximum level when its
// level is at least as severe, that is when its number is not greater.
enum class Level : int {
  Error = 1,
  Warn = 2,
  Info = 3,
  Debug = 4,
  Trace = 5,
};

// The name written into a log line: "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
constexpr std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

}  // namespace corvanes::logging
