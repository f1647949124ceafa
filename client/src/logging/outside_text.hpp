#pragma once

// Text that came from outside the client (another program's input) in the form a log line may
// carry it.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanes::logging {

// How many bytes of an outside text a log line carries at most.
inline constexpr std::size_t kOutsideTextLimit = 512;

// `text` for a log line: control characters and line or paragraph separators escaped (a line
// feed as "\n", a carriage return as "\r", a tab as "\t", the others as "\u{1b}"), so that the
// text can neither end its line nor start one of its own; bytes that are not UTF-8 replaced by
// U+FFFD. A text longer than kOutsideTextLimit bytes keeps only its first characters within
// that many bytes, followed by "…" and its whole length, as in "… (70000 bytes)".
std::string outside_text(std::string_view text);

}  // namespace corvanes::logging
