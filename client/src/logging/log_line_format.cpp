/*
 * Builds one log line in a caller's buffer from a record and a time, keeping each thread's last
 * time text so that a burst of lines within one second formats it once.
 */
#include "client/src/logging/log_line_format.hpp"

#include <iterator>

#include "client/src/logging/utc_time_format.hpp"
#include "common/text/outside_text.hpp"

namespace corvanes::logging {

namespace {

// The last time text this thread formatted, for the second it shows.
struct CachedTimeText {
  // Needed because 0 is a real second: without it a fresh cache would match the epoch and return
  // its empty text.
  bool valid = false;
  std::int64_t seconds = 0;
  std::string text;
};

// The view may point into this thread's cache, which a later second overwrites, so append_log_line
// copies it at once.
std::string_view time_text(std::optional<WallTime> now) {
  if (!now) return kFallbackTimeText;
  thread_local CachedTimeText cache;
  if (cache.valid && cache.seconds == now->seconds) return cache.text;
  std::optional<std::string> text = format_utc(*now, kLineTimePattern);
  if (!text) {
    cache.valid = false;
    return kFallbackTimeText;
  }
  cache.text = std::move(*text);
  cache.seconds = now->seconds;
  cache.valid = true;
  return cache.text;
}

void append(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

}  // namespace

void append_log_line(fmt::memory_buffer& out, const Record& record, std::optional<WallTime> now) {
  std::string_view message = record.message;
  std::string_view source = "Native";
  if (message.starts_with(kWebClientTag)) {
    // Padded to the six characters of "Native" to keep the columns aligned.
    source = "Web   ";
    // Only the tag goes: "[WEB_CLIENT] hi" leaves " hi".
    message.remove_prefix(kWebClientTag.size());
  }
  append(out, time_text(now));
  append(out, " [ ");
  append(out, source);
  append(out, " ]: [");
  append(out, level_name(record.level));
  append(out, "] ");
  if (text::is_plain_log_message(message))
    append(out, message);
  else
    append(out, text::log_message_text(message));
}

std::string format_log_line(const Record& record, const Clock& clock) {
  fmt::memory_buffer out;
  append_log_line(out, record, clock.now());
  return fmt::to_string(out);
}

}  // namespace corvanes::logging
