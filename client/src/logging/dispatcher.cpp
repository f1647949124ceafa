#include "client/src/logging/dispatcher.hpp"

#include <fmt/format.h>

#include <new>

#include "client/src/logging/log_line_format.hpp"
#include "client/src/logging/stderr_report.hpp"

namespace corvanes::logging {

namespace {

// Set while this thread is inside Dispatcher::log or Dispatcher::flush.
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

// A line of the main thread handed to the holder of the lock, which writes and deletes it.
struct Dispatcher::HandedLine final : LineLock::Handoff {
  fmt::memory_buffer bytes;
};

Dispatcher::Dispatcher(Level level, std::unique_ptr<LineOutput> output, Clock clock, std::thread::id main_thread)
    : level_(level), clock_(std::move(clock)), main_thread_(main_thread), output_(std::move(output)) {}

void Dispatcher::set_hooks_for_testing(const DispatcherHooks* hooks) noexcept {
  hooks_ = hooks;
  lock_.set_hooks_for_testing(hooks ? &hooks->lock : nullptr);
}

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
    if (std::this_thread::get_id() == main_thread_) {
      log_from_main_thread(bytes, record.level);
      return;
    }
    lock_.lock();
    Result<void> written = write_locked(bytes);
    release();
    if (!written) report_failure(bytes, written.error());
  } catch (...) {
    report_to_stderr("Error performing logging. Out of memory");
  }
}

void Dispatcher::log_from_main_thread(std::string_view line, Level level) noexcept {
  // A free lock is taken without making a copy of the line.
  if (!lock_.try_lock()) {
    if (level == Level::Error) {
      // GLib may abort the process right after an error message (g_error): the line must be
      // in the file before this call returns, not waiting with another thread for its turn.
      if (hooks_ && hooks_->error_waits) hooks_->error_waits();
      lock_.lock();
    } else if (hand_off(line)) {
      return;
    }
  }
  Result<void> written = write_locked(line);
  release();
  if (!written) report_failure(line, written.error());
}

bool Dispatcher::hand_off(std::string_view line) noexcept {
  std::unique_ptr<HandedLine> handed;
  if (handed_lines_.load(std::memory_order_relaxed) < kMaxHandedLines) {
    handed.reset(new (std::nothrow) HandedLine);
    try {
      if (handed) handed->bytes.append(line);
    } catch (...) {
      handed.reset();
    }
  }
  if (!handed) {
    if (hooks_ && hooks_->backlog_full) hooks_->backlog_full();
    lock_.lock();
    return false;
  }
  handed_lines_.fetch_add(1, std::memory_order_relaxed);
  if (lock_.lock_or_hand_off(handed.get())) {
    // The lock came free meanwhile: this thread holds it now.
    handed_lines_.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  handed.release();  // the holder writes and deletes it
  return true;
}

Result<void> Dispatcher::write_locked(std::string_view line) noexcept {
  try {
    return output_->write(line);
  } catch (...) {
    return Error("Out of memory");  // short enough to need no allocation
  }
}

void Dispatcher::write_line(std::string_view line) noexcept {
  if (Result<void> written = write_locked(line); !written) report_failure(line, written.error());
}

void Dispatcher::report_failure(std::string_view line, const Error& error) noexcept {
  try {
    report_to_stderr(
        fmt::format("Error performing logging. Message: {} Error: {}", line.substr(0, line.size() - 1), error.message));
  } catch (...) {
    report_to_stderr("Error performing logging. Out of memory");
  }
}

void Dispatcher::release() noexcept {
  while (LineLock::Handoff* handed = lock_.unlock_or_take()) {
    while (handed) {
      std::unique_ptr<HandedLine> line(static_cast<HandedLine*>(handed));
      handed = handed->next;
      write_line(std::string_view(line->bytes.data(), line->bytes.size()));
      handed_lines_.fetch_sub(1, std::memory_order_relaxed);
    }
  }
}

void Dispatcher::flush() noexcept {
  if (inside_dispatcher) return;
  InsideGuard guard;
  lock_.lock();
  output_->flush();  // noexcept
  release();
}

}  // namespace corvanes::logging
