#pragma once

#include <optional>
#include <string>

#include "client/src/logging/clock.hpp"

namespace corvanes::logging {

// The whole seconds of `time` in UTC, formatted by GLib with a g_date_time_format pattern.
// No value when GLib refuses the time (outside the years 1 to 9999) or the pattern.
std::optional<std::string> format_utc(WallTime time, const char* pattern);

}  // namespace corvanes::logging
