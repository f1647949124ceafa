#pragma once

// The viewer's status lines to the program that started it: one "streaming-process-msg:" line
// per message on standard output, each written whole with a single write(2) (a write cut short
// by a signal or a full pipe is completed, never interleaved with another line). Standard output
// carries nothing else.
//
// A line that cannot be written (the reading end closed: EPIPE, SIGPIPE being ignored) is
// dropped and reported as an error; the viewer goes on streaming without its reader.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "protocol/corvane_interface.hpp"
#include "vyx/enums.hpp"

namespace viewer::base::status_lines {

// Writes `size` bytes of `data` to standard output; the result and errno of write(2).
using Writer = std::function<ssize_t(const void* data, std::size_t size)>;

// Replaces the writer (tests: a pipe, interrupted or short writes); an empty writer restores
// write(2) on standard output.
void set_writer(Writer writer);

// Writes `line` whole: retried on EINTR, short writes completed; an error (with errno's text)
// when a write fails.
corvanes::Result<void> write_line(std::string_view line);

// One status line: the envelope of `type` carrying `payload`.
corvanes::Result<void> send_process_message(corvanes::protocol::CorvaneMessageType type, std::string_view payload);

// "OpenMyCorvane" with the active window's position and size.
corvanes::Result<void> send_window_geometry(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

// "CorvaneDisconnected" with the reason's member name ("Unknown" outside the enumeration); a
// failed write is dropped.
void send_disconnection_reason(vyx::DisconnectionReason reason);

// Two "Metric" lines: the session's round-trip time, then (only when that one was written) the
// in-session statistics with frame rate and latency. Stops at the first error and returns it.
corvanes::Result<void> send_in_session_statistics(std::uint32_t frame_rate, double latency);

// What a streaming window reports when its session first connects: "Streaming" with status
// "success", then the three "SSIG" metrics Fault 0, Error 0 and OpTime (the time to the first
// frame as its signed decimal), each only after the one before was written. Stops at the first
// error and returns it.
corvanes::Result<void> send_streaming_started(std::int64_t time_to_first_frame);

// A latency as "metric_value" text: the shortest decimal that reads back as the same double,
// never with an exponent, without fraction digits when whole.
std::string latency_text(double latency);

}  // namespace viewer::base::status_lines
