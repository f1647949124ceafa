#include "client/src/logging/dispatcher.hpp"

#include <mutex>

#include <fmt/format.h>

#include "client/src/logging/log_line_format.hpp"
#include "client/src/logging/stderr_report.hpp"

namespace corvanes::logging {

namespace {

// Set while this thread is inside Dispatcher::log.
thread_local bool inside_dispatcher = false;

class InsideGuard {
 public:
  InsideGuard() { inside_dispatcher = true; }
  ~InsideGuard() { inside_dispatcher = false; }
  InsideGuard(const InsideGuard&) = delete;
  InsideGuard& operator=(const InsideGuard&) = delete;
};

// Nothing here may call into GLib (whose messages would come straight back).
void report_reentrant(const Record& record) noexcept {
  try {
    report_to_stderr(fmt::format("[{}] {}", level_name(record.level), record.message));
  } catch (...) {
  }
}

}  // namespace

Dispatcher::Dispatcher(Level level, std::unique_ptr<LineOutput> output, Clock clock, std::thread::id priority_thread)
    : level_(level), clock_(std::move(clock)), lock_(priority_thread), output_(std::move(output)) {}

void Dispatcher::log(const Record& record) noexcept {
  if (static_cast<int>(record.level) > static_cast<int>(level_)) return;
  if (inside_dispatcher) {
    report_reentrant(record);
    return;
  }
  InsideGuard guard;
  try {
    fmt::memory_buffer line;
    append_log_line(line, record, clock_.now());
    line.push_back('\n');
    const std::string_view bytes(line.data(), line.size());
    Result<void> written;
    {
      std::lock_guard hold(lock_);
      written = output_->write(bytes);
    }
    if (!written) {
      report_to_stderr(fmt::format("Error performing logging. Message: {} Error: {}",
                                   std::string_view(line.data(), line.size() - 1), written.error().message));
    }
  } catch (...) {
    report_to_stderr("Error performing logging. Out of memory");
  }
}

void Dispatcher::flush() noexcept {
  if (inside_dispatcher) return;
  InsideGuard guard;
  std::lock_guard hold(lock_);
  output_->flush();
}

}  // namespace corvanes::logging
