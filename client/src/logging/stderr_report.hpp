#pragma once

#include <string_view>

namespace corvanes::logging {

// Writes `text` and a line feed to standard error with write(2), bypassing GLib (whose
// printerr handler leads back into the logger) and stdio buffers.
void report_to_stderr(std::string_view text) noexcept;

}  // namespace corvanes::logging
