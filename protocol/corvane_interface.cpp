/*
 * Converts the messages in both directions between JSON text and records, mostly by passing them
 * to the shared codec. Outgoing messages are wrapped in an envelope of version, type name and
 * payload, which status_line turns into one prefixed line.
 */
#include "protocol/corvane_interface.hpp"

namespace corvanes::protocol {

Result<CorvaneInterface> parse_corvane_interface_json(std::string_view text) {
  return json::from_text<CorvaneInterface>(text);
}

CorvaneMessageType corvane_message_type_from_name(std::string_view name) {
  // An unknown name becomes Other instead of an error, so a new message type does not make the
  // caller fail.
  return json::enum_from_name<CorvaneMessageType>(name).value_or(CorvaneMessageType::Other);
}

Result<OpenMyCorvane> parse_open_my_corvane_json(std::string_view text) { return json::from_text<OpenMyCorvane>(text); }

Result<CorvaneStreamingStatus> parse_corvane_streaming_status_json(std::string_view text) {
  return json::from_text<CorvaneStreamingStatus>(text);
}

Result<CorvaneMetric> parse_corvane_metric_json(std::string_view text) { return json::from_text<CorvaneMetric>(text); }

Result<PanicReport> parse_panic_report_json(std::string_view text) { return json::from_text<PanicReport>(text); }

std::string fmt_debug_corvane_streaming_status(const CorvaneStreamingStatus& status) {
  return json::debug_form(status);
}

std::string_view corvane_message_type_name(CorvaneMessageType type) { return json::enum_name(type); }

std::string serialize_corvane_interface(CorvaneMessageType type, std::string_view payload) {
  // The payload goes in as a string, so JSON passed here is nested as text and has to be parsed a
  // second time by the reader.
  return json::to_text(CorvaneInterface{std::string(kStatusLineVersion), std::string(corvane_message_type_name(type)),
                                        std::string(payload)});
}

std::string status_line(CorvaneMessageType type, std::string_view payload) {
  std::string line(kStatusLinePrefix);
  line += serialize_corvane_interface(type, payload);
  // The newline ends the message for a reader that works line by line.
  line += '\n';
  return line;
}

std::string serialize_open_my_corvane(const OpenMyCorvane& geometry) { return json::to_text(geometry); }
std::string serialize_corvane_streaming_status(const CorvaneStreamingStatus& status) { return json::to_text(status); }
std::string serialize_corvane_metric(const CorvaneMetric& metric) { return json::to_text(metric); }

std::string disconnection_reason_payload(std::string_view reason_display) {
  // Keeps what follows the last "::": "A::B::C" gives "C", a text without "::" is returned whole,
  // and one ending in "::" gives an empty string.
  auto pos = reason_display.rfind("::");
  if (pos == std::string_view::npos) return std::string(reason_display);
  return std::string(reason_display.substr(pos + 2));
}

}  // namespace corvanes::protocol
