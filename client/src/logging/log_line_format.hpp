#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "client/src/logging/clock.hpp"
#include "client/src/logging/record.hpp"

namespace corvanes::logging {

// The GLib pattern of a line's time: 2024-03-05T14:07.09Z (minutes and seconds joined by ".").
inline constexpr const char* kLineTimePattern = "%Y-%m-%dT%H:%M.%SZ";
// Written in place of the time when the clock cannot be read or its value cannot be shown.
inline constexpr std::string_view kFallbackTimeText = "0000-00-00T00:00.00Z";
// The tag with which the page's lines arrive; such a line gets the source "Web   ".
inline constexpr std::string_view kWebClientTag = "[WEB_CLIENT]";

// One log line without its line feed:
//   TIME " [ " SOURCE " ]: [" LEVEL "] " MESSAGE
// SOURCE is "Native", or "Web   " for a message that begins with "[WEB_CLIENT]" (that leading
// tag is removed). Target and module path are not written. Every line of the file is written
// here, so here no message, whatever its road, can end its line, start another, turn the rest
// of it round or grow without bound: MESSAGE is text::log_message_text of the message (its
// line feeds and other controls, format characters and bytes that are not UTF-8 as escapes,
// its backslashes and quotes as they are, at most text::kLogMessageLimit bytes of it).
std::string format_log_line(const Record& record, const Clock& clock);

// The same line for the time `now` (no value: the clock failed), appended to `out`. The time
// text is formatted by GLib once per second and thread and reused within that second.
void append_log_line(fmt::memory_buffer& out, const Record& record, std::optional<WallTime> now);

}  // namespace corvanes::logging
