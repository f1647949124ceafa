#pragma once

// The status lines in a streaming child's output: which lines are status lines and what each
// one asks the window to do.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/corvane_interface.hpp"

namespace corvanes::window {

// "CorvaneDisconnected": the viewer's reason, kept as its text.
struct ChildDisconnected {
  std::string reason;
};

using StatusLineEvent = std::variant<protocol::OpenMyCorvane, ChildDisconnected, protocol::PanicReport,
                                     protocol::CorvaneMetric, protocol::CorvaneStreamingStatus>;

// One whole line of the child's output, without its line feed. A line that is not UTF-8 is
// skipped with a warning; any other is logged at debug level without the white space at either
// end. A status line whose record reads gives what it asks for; one that does not read, and one
// of an unknown kind, are logged as warnings and give nothing, as does every other line.
std::optional<StatusLineEvent> read_status_line(std::string_view raw);

// The child's own output on a line that is not a status line (its log and error messages,
// standard error being merged into the output): the line without the white space at either
// end, or nothing for a status line, a blank line or a line that is not UTF-8.
std::optional<std::string> plain_output_line(std::string_view raw);

// True when a Unicode white-space character starts at `at` in `text`; `length` gets the bytes
// of the character there (1 for a byte that starts no valid character).
bool is_space_at(std::string_view text, std::size_t at, std::size_t& length);

}  // namespace corvanes::window
