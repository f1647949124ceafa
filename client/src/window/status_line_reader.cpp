/*
 * Turns one line of a child process's output into a typed event or into plain text. Both readers
 * check the UTF-8 first, then trim, then look for the status prefix, so at most one of them gives
 * a result for a line. A line with the prefix is parsed in two steps: an outer record with a kind
 * and a payload string, then that payload by the parser for its kind. A failure at either step is
 * logged and ends in an empty result.
 */
#include "client/src/window/status_line_reader.hpp"

#include <glib.h>

#include <utility>

#include "client/src/logging/log.hpp"

namespace corvanes::window {
namespace {

constexpr auto kStatusLineLog = logging::LogTarget::client("client::window");

// `line` (valid UTF-8) without white space at either end.
std::string_view trim(std::string_view line) {
  std::size_t begin = 0;
  std::size_t length = 0;
  while (begin < line.size() && is_space_at(line, begin, length)) begin += length;
  std::size_t end = line.size();
  while (end > begin) {
    // The search stops at `begin`, so the end cannot pass the start. For two spaces, "ab", a space
    // and a line feed, `begin` is 2 and `end` goes 6, 5, 4, which leaves "ab".
    const char* previous = g_utf8_find_prev_char(line.data() + begin, line.data() + end);
    if (!previous) break;
    auto at = static_cast<std::size_t>(previous - line.data());
    if (!is_space_at(line, at, length)) break;
    end = at;
  }
  return line.substr(begin, end - begin);
}

// A payload of a known kind that does not parse: the line is skipped.
void warn_bad_payload(std::string_view kind, const Error& error) {
  logging::warn(kStatusLineLog, "Unable to parse the {} payload from in-session process: {}", kind, error.message);
}

// `parsed` is taken by value so that its content can be moved into the event.
template <class T>
std::optional<StatusLineEvent> payload_of(std::string_view kind, Result<T> parsed) {
  if (!parsed) {
    warn_bad_payload(kind, parsed.error());
    return std::nullopt;
  }
  return StatusLineEvent(std::move(*parsed));
}

}  // namespace

bool is_space_at(std::string_view text, std::size_t at, std::size_t& length) {
  // The remaining size bounds the read, as a string_view need not end in a zero byte. Both error
  // values, invalid and incomplete, are handled before g_utf8_next_char, which expects valid text.
  gunichar c = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
    length = 1;
    return false;
  }
  length = static_cast<std::size_t>(g_utf8_next_char(text.data() + at) - (text.data() + at));
  return g_unichar_isspace(c);
}

std::optional<std::string> plain_output_line(std::string_view raw) {
  if (!g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) return std::nullopt;
  std::string_view line = trim(raw);
  // The prefix is looked for after trimming, so an indented status line is still kept out of the
  // plain output.
  if (line.empty() || line.starts_with(protocol::kStatusLinePrefix)) return std::nullopt;
  return std::string(line);
}

std::optional<StatusLineEvent> read_status_line(std::string_view raw) {
  if (!g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) {
    logging::warn(kStatusLineLog, "Skipping a line from the sub-process that is not UTF-8");
    return std::nullopt;
  }
  std::string_view line = trim(raw);
  logging::debug(kStatusLineLog, "SubProcess: {}", line);
  if (line.size() < protocol::kStatusLinePrefix.size() || !line.starts_with(protocol::kStatusLinePrefix))
    return std::nullopt;
  auto message = protocol::parse_corvane_interface_json(line.substr(protocol::kStatusLinePrefix.size()));
  if (!message) {
    logging::warn(kStatusLineLog, "Unable to parse message from in-session process");
    return std::nullopt;
  }
  const std::string& payload = message->payload;
  switch (protocol::corvane_message_type_from_name(message->message_type)) {
    case protocol::CorvaneMessageType::OpenMyCorvane:
      return payload_of("OpenMyCorvane", protocol::parse_open_my_corvane_json(payload));
    case protocol::CorvaneMessageType::CorvaneDisconnected:
      // The payload is taken as it is, so this kind has no parse failure.
      return StatusLineEvent(ChildDisconnected{payload});
    case protocol::CorvaneMessageType::CrashMetric:
      return payload_of("CrashMetric", protocol::parse_panic_report_json(payload));
    case protocol::CorvaneMessageType::Metric:
      return payload_of("Metric", protocol::parse_corvane_metric_json(payload));
    case protocol::CorvaneMessageType::Streaming:
      return payload_of("Streaming", protocol::parse_corvane_streaming_status_json(payload));
    case protocol::CorvaneMessageType::Other:
      logging::warn(kStatusLineLog, "Unknown message from viewer process");
      return std::nullopt;
  }
  // Reached only for a value that the switch does not list, since each case returns.
  return std::nullopt;
}

}  // namespace corvanes::window
