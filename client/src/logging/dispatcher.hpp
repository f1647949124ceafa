#pragma once

#include <memory>
#include <thread>

#include "client/src/logging/clock.hpp"
#include "client/src/logging/level.hpp"
#include "client/src/logging/line_lock.hpp"
#include "client/src/logging/line_output.hpp"
#include "client/src/logging/sink.hpp"

namespace corvanes::logging {

// The client's sink: formats each record as a log line (format_log_line) in the calling
// thread, then writes the line and its line feed to the output under one lock, so that lines
// of different threads never interleave. There is no buffering: a line is in the file when
// the call returns.
//
// A record logged while the same thread is inside the dispatcher (a GLib message raised by
// the output or the clock, say) cannot wait for the lock that thread holds: it is written to
// standard error instead. A failed write is reported on standard error, beginning with
// "Error performing logging."; the log call returns normally either way.
class Dispatcher final : public Sink {
 public:
  // `priority_thread` (the GTK main thread) waits for no more than the line being written
  // (see LineLock).
  Dispatcher(Level level, std::unique_ptr<LineOutput> output, Clock clock,
             std::thread::id priority_thread = std::this_thread::get_id());

  void log(const Record& record) noexcept override;
  void flush() noexcept override;

 private:
  const Level level_;
  const Clock clock_;
  LineLock lock_;
  std::unique_ptr<LineOutput> output_;
};

}  // namespace corvanes::logging
