#pragma once

// The viewer's status lines: "streaming-process-msg:" followed by the envelope CorvaneInterface,
// whose payload is the JSON text of the kind's record (or, for CorvaneDisconnected, the plain
// text of the disconnection reason). The viewer writes them, the client reads them; both use
// these definitions.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/codec.hpp"
#include "common/result.hpp"

namespace corvanes::protocol {

inline constexpr std::string_view kStatusLinePrefix = "streaming-process-msg:";
inline constexpr std::string_view kStatusLineVersion = "1.0";

// The kind of a status line, named by "message_type"; Other stands for any other text and has
// no name of its own.
CORVANES_JSON_ENUM(CorvaneMessageType, (OpenMyCorvane, "OpenMyCorvane"), (CorvaneDisconnected, "CorvaneDisconnected"),
                   (CrashMetric, "CrashMetric"), (Metric, "Metric"), (Streaming, "Streaming"), (Other));

struct CorvaneInterface {
  std::string version;
  std::string message_type;
  std::string payload;
};

// Position and size of the viewer's active window.
struct OpenMyCorvane {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
};

struct CorvaneStreamingStatus {
  std::string status;
};

struct CorvaneMetric {
  std::string operation;
  std::string metric_name;
  std::string metric_value;
  std::map<std::string, std::string> dimensions;
};

// A crash report that reaches the client through the same channel.
struct PanicReport {
  std::int64_t Timestamp = 0;
  std::optional<std::string> StackTrace;
  std::string PanicSourceLocation;
  std::string PanicMessage;
  std::string PanicFilename;
  std::uint32_t PanicLineNumber = 0;
  std::uint32_t PanicColumnNumber = 0;
};

// ---- reading

// The text after the prefix; a line end still on it is whitespace and accepted.
Result<CorvaneInterface> parse_corvane_interface_json(std::string_view text);
// Exact comparison of the whole text with the five names; anything else is Other.
CorvaneMessageType corvane_message_type_from_name(std::string_view name);
Result<OpenMyCorvane> parse_open_my_corvane_json(std::string_view text);
Result<CorvaneStreamingStatus> parse_corvane_streaming_status_json(std::string_view text);
Result<CorvaneMetric> parse_corvane_metric_json(std::string_view text);
Result<PanicReport> parse_panic_report_json(std::string_view text);

std::string fmt_debug_corvane_streaming_status(const CorvaneStreamingStatus& status);

// ---- writing (compact JSON)

// The name written in "message_type" (kinds 0 to 4; Other has no name and gives "").
std::string_view corvane_message_type_name(CorvaneMessageType type);
std::string serialize_corvane_interface(CorvaneMessageType type, std::string_view payload);
// One whole status line: the prefix, the envelope and a line feed.
std::string status_line(CorvaneMessageType type, std::string_view payload);
std::string serialize_open_my_corvane(const OpenMyCorvane& geometry);
std::string serialize_corvane_streaming_status(const CorvaneStreamingStatus& status);
std::string serialize_corvane_metric(const CorvaneMetric& metric);
// The payload of CorvaneDisconnected: what follows the last "::" of the reason's display text
// ("DisconnectionReason::Evicted" gives "Evicted"), the whole text when it holds none.
std::string disconnection_reason_payload(std::string_view reason_display);

}  // namespace corvanes::protocol

namespace corvanes::json {

CORVANES_JSON_RECORD(protocol::CorvaneInterface, "CorvaneInterface", field("version", "version", &R::version),
                     field("message_type", "message_type", &R::message_type), field("payload", "payload", &R::payload));

CORVANES_JSON_RECORD(protocol::OpenMyCorvane, "OpenMyCorvane", field("x", "x", &R::x), field("y", "y", &R::y),
                     field("w", "w", &R::w), field("h", "h", &R::h));

CORVANES_JSON_RECORD(protocol::CorvaneStreamingStatus, "CorvaneStreamingStatus", field("status", "status", &R::status));

CORVANES_JSON_RECORD(protocol::CorvaneMetric, "CorvaneMetric", field("operation", "operation", &R::operation),
                     field("metric_name", "metric_name", &R::metric_name),
                     field("metric_value", "metric_value", &R::metric_value),
                     field("dimensions", "dimensions", &R::dimensions));

CORVANES_JSON_RECORD(protocol::PanicReport, "PanicReport", field("Timestamp", "Timestamp", &R::Timestamp),
                     field("StackTrace", "StackTrace", &R::StackTrace),
                     field("PanicSourceLocation", "PanicSourceLocation", &R::PanicSourceLocation),
                     field("PanicMessage", "PanicMessage", &R::PanicMessage),
                     field("PanicFilename", "PanicFilename", &R::PanicFilename),
                     field("PanicLineNumber", "PanicLineNumber", &R::PanicLineNumber),
                     field("PanicColumnNumber", "PanicColumnNumber", &R::PanicColumnNumber));

}  // namespace corvanes::json
