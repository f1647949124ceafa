/*
 * Turns the viewer's events into status lines and passes them all through one funnel. The senders
 * serialize a payload, send_process_message puts it in its envelope, and write_line hands the
 * bytes to the current writer until none are left. One mutex guards both the writer and that loop.
 * A sender of several lines takes the lock anew for each, so another thread's line may fall
 * between two of them.
 */
#include "viewer/src/base/status_lines.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <system_error>

namespace viewer::base::status_lines {
namespace {

namespace protocol = corvanes::protocol;
using corvanes::Error;
using corvanes::Result;

std::mutex writer_mutex;
Writer& current_writer() {
  // Built on first use and empty until set_writer fills it; write_line takes an empty writer to
  // mean standard output. Callers hold writer_mutex.
  static Writer writer;
  return writer;
}

ssize_t write_stdout(const void* data, std::size_t size) { return ::write(STDOUT_FILENO, data, size); }

Result<void> send_metric(const protocol::CorvaneMetric& metric) {
  return send_process_message(protocol::CorvaneMessageType::Metric, protocol::serialize_corvane_metric(metric));
}

}  // namespace

void set_writer(Writer writer) {
  // Waits for a line in progress, so no line is split between two writers. The mutex is not
  // recursive: a writer must not call back into this namespace.
  std::lock_guard lock(writer_mutex);
  current_writer() = std::move(writer);
}

Result<void> write_line(std::string_view line) {
  std::lock_guard lock(writer_mutex);
  const Writer& writer = current_writer();
  std::size_t done = 0;
  // If the writer takes 60 of 100 bytes, the next call gets the 40 from offset 60. An empty line
  // makes no call and succeeds.
  while (done < line.size()) {
    const ssize_t written =
        writer ? writer(line.data() + done, line.size() - done) : write_stdout(line.data() + done, line.size() - done);
    if (written < 0) {
      // Saved at once, because building the message below may change errno.
      const int code = errno;
      if (code == EINTR) continue;
      return Error(g_io_error_quark(), g_io_error_from_errno(code),
                   std::string("Failed to write a status line: ") + std::strerror(code));
    }
    // Zero bytes would leave `done` where it is and loop forever with the lock held.
    if (written == 0)
      return Error(g_io_error_quark(), G_IO_ERROR_FAILED, "Failed to write a status line: nothing was written");
    done += static_cast<std::size_t>(written);
  }
  return {};
}

Result<void> send_process_message(protocol::CorvaneMessageType type, std::string_view payload) {
  return write_line(protocol::status_line(type, payload));
}

Result<void> send_window_geometry(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  return send_process_message(protocol::CorvaneMessageType::OpenMyCorvane,
                              protocol::serialize_open_my_corvane({x, y, width, height}));
}

void send_disconnection_reason(vyx::DisconnectionReason reason) {
  (void)send_process_message(protocol::CorvaneMessageType::CorvaneDisconnected,
                             protocol::disconnection_reason_payload(reason.to_string()));
}

std::string latency_text(double latency) {
  // Fixed notation with the shortest digits that read back as the same value: no exponent, and
  // no fraction for a whole number. 1e308 needs 309 digits.
  char buffer[400];
  // to_chars ignores the locale, so the decimal point is a dot everywhere: 12.5 gives "12.5", 20.0
  // gives "20".
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, latency, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

Result<void> send_in_session_statistics(std::uint32_t frame_rate, double latency) {
  const std::string latency_value = latency_text(latency);
  if (auto sent = send_metric({"Session", "SessionRtTime", latency_value, {}}); !sent) return sent;
  return send_metric({"Streaming",
                      "InSessionStatitistics",
                      "1",
                      {{"Rtt", latency_value}, {"FrameRate", std::to_string(frame_rate)}, {"Operation", "Streaming"}}});
}

Result<void> send_streaming_started(std::int64_t time_to_first_frame) {
  if (auto sent = send_process_message(protocol::CorvaneMessageType::Streaming,
                                       protocol::serialize_corvane_streaming_status({"success"}));
      !sent)
    return sent;
  const std::map<std::string, std::string> dimensions{{"Operation", "Ssig"}};
  if (auto sent = send_metric({"SSIG", "Fault", "0", dimensions}); !sent) return sent;
  if (auto sent = send_metric({"SSIG", "Error", "0", dimensions}); !sent) return sent;
  // A negative time (a clock step on the SDK's side) keeps its sign rather than wrapping into a
  // huge unsigned number.
  return send_metric({"SSIG", "OpTime", std::to_string(time_to_first_frame), dimensions});
}

}  // namespace viewer::base::status_lines
