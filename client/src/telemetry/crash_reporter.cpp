/*
 * Turns a crash record into request text in steps: the record becomes an exception, which goes
 * into a metric, then a request, then JSON.
 */
#include "client/src/telemetry/crash_reporter.hpp"

#include <fmt/format.h>

#include "protocol/rtc_channel_message.hpp"

namespace corvanes::telemetry {

namespace {
constexpr std::string_view kPublishMetricAction = "PUBLISH_METRIC";
constexpr std::string_view kOperation = "Application";
constexpr std::string_view kUnhandledException = "UnhandledException";
constexpr std::string_view kErrorTypeUnknown = "ERROR_TYPE_UNKNOWN";
}  // namespace

protocol::MetricException metric_exception_from_panic(const protocol::PanicReport& report) {
  protocol::MetricException exception;
  exception.error_message = report.PanicMessage;
  exception.error_type = std::string(kErrorTypeUnknown);
  exception.error_code = "";
  exception.error_reason = fmt::format("Panic occurred in {} at line {} column {}", report.PanicFilename,
                                       report.PanicLineNumber, report.PanicColumnNumber);
  // A crash record may come without a stack trace; the metric then carries the empty text.
  exception.stack_trace = report.StackTrace.value_or("");
  return exception;
}

std::string build_crash_metric_message(const protocol::PanicReport& report) {
  protocol::MetricMessage metric;
  metric.metric_operation = std::string(kOperation);
  metric.metric_result = std::string(kUnhandledException);
  metric.metric_name = std::string(kUnhandledException);
  // The first argument is a length and the second a character, so the value is the text "1".
  metric.value = std::string(1, '1');
  metric.exception = metric_exception_from_panic(report);
  // The metric is moved from here, so every field must be set before this point.
  const protocol::RTCChannelMessage message =
      protocol::make_request(kPublishMetricAction, protocol::Payload{std::move(metric)});
  // The serializer's result ends with this statement, so the caller gets its own string.
  return std::string(protocol::serialize_rtc_channel_message(message).as_str());
}

}  // namespace corvanes::telemetry
