#pragma once

// Text that came from outside the program (another program's input, the page, a file, the
// network) in the form a log line or a diagnostic text may carry it.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanes::text {

// How many bytes of an outside text a log line carries at most.
inline constexpr std::size_t kOutsideTextLimit = 512;

// `text` for a log line, so that it can neither end its line, start one of its own, pass for an
// escape it is not, nor change how the rest of the line reads:
// - a tab, carriage return, line feed, backslash, double quote and NUL become \t \r \n \\ \" \0;
// - the other control characters, the format characters (among them the bidirectional controls
//   such as U+202E, and invisible ones such as U+200B and U+FEFF), the line and paragraph
//   separators and the combining marks U+0300 to U+036F become \u{..} with lower-case hex
//   digits, as in \u{1b} and \u{202e};
// - a byte that begins no UTF-8 character becomes \x.. (two lower-case hex digits).
// A text longer than kOutsideTextLimit bytes keeps only its first characters within that many
// bytes (a character across the bound is left out whole), followed by "…" and its whole
// length, as in "… (70000 bytes)".
std::string outside_text(std::string_view text);
void append_outside_text(std::string& out, std::string_view text);

// The same in double quotes; the length of a text over the bound follows the closing quote, as
// in "xxx"… (70000 bytes).
std::string quoted_outside_text(std::string_view text);
void append_quoted_outside_text(std::string& out, std::string_view text);

}  // namespace corvanes::text
