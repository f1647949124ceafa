#pragma once

// Writing one launcher line to an output stream.

#include <gio/gio.h>

#include <string_view>

#include "common/result.hpp"

namespace corvanes::launcher {

// Writes `line` whole and flushes. A reader that has gone away (a closed pipe) gives the
// stream's error: the write never raises SIGPIPE on the process, whatever the process does with
// that signal.
Result<void> write_launcher_line(GOutputStream* stream, std::string_view line);

}  // namespace corvanes::launcher
