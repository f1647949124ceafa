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
//   with `quote` given (the line's own quotation mark, such as the apostrophe of '{}'), that
//   character becomes \' too, so that the text cannot close the line's quotes;
// - the other control characters, the format characters (among them the bidirectional controls
//   such as U+202E, and invisible ones such as U+200B and U+FEFF) and the line and paragraph
//   separators become \u{..} with lower-case hex digits, as in \u{1b} and \u{202e};
// - a joining mark (every combining, spacing or enclosing mark) that follows a character of the
//   text shown as itself stays, so that "Résumé" written with U+0301 reads as it stands; one
//   that would join the line's own text (at the start of the text, or after an escape) becomes
//   \u{..} as well;
// - a byte that begins no UTF-8 character becomes \x.. (two lower-case hex digits).
// A text longer than kOutsideTextLimit bytes keeps only its first characters within that many
// bytes (a character across the bound is left out whole), followed by "…" and its whole
// length, as in "… (70000 bytes)".
std::string outside_text(std::string_view text, char quote = '\0');
void append_outside_text(std::string& out, std::string_view text, char quote = '\0');

// The same in double quotes; the length of a text over the bound follows the closing quote, as
// in "xxx"… (70000 bytes).
std::string quoted_outside_text(std::string_view text);
void append_quoted_outside_text(std::string& out, std::string_view text);

// How many bytes of a message one log line carries at most.
inline constexpr std::size_t kLogMessageLimit = 16 * 1024;

// A whole log message as its line shows it, whatever road it came by: only what would end the
// line, start another, change how the rest of it reads or pass for its own text is written as
// an escape, as outside_text writes it (controls, format characters, separators, a joining mark
// at the start or after an escape, bytes that are not UTF-8). Backslashes and quotes stay as
// they are, so that a text escaped on its way into the message reads the same. A message
// longer than kLogMessageLimit bytes is cut as outside_text cuts at its bound, followed by "…"
// and its whole length.
std::string log_message_text(std::string_view message);
// True for a message of printable ASCII within the bound, which log_message_text leaves as it is
// (the common case, checked cheaply).
bool is_plain_log_message(std::string_view message) noexcept;

}  // namespace corvanes::text
