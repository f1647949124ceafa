#pragma once

// The crash metric sent to the page when a crash record arrives from the streaming child.

#include <string>

#include "protocol/action_records.hpp"
#include "protocol/corvane_interface.hpp"

namespace corvanes::telemetry {

// The exception part of the metric: the panic's message, an unknown error type, no error code,
// "Panic occurred in <file> at line <n> column <m>" and the stack trace (the empty text when
// the record carries none).
protocol::MetricException metric_exception_from_panic(const protocol::PanicReport& report);

// The compact JSON text of the PUBLISH_METRIC request carrying the "UnhandledException" metric
// for `report`, ready to send to the page as it is.
std::string build_crash_metric_message(const protocol::PanicReport& report);

}  // namespace corvanes::telemetry
