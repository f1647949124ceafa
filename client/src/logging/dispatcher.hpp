#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "client/src/logging/clock.hpp"
#include "client/src/logging/level.hpp"
#include "client/src/logging/line_lock.hpp"
#include "client/src/logging/line_output.hpp"
#include "client/src/logging/sink.hpp"

namespace corvanes::logging {

// Points at which a test can stop a thread inside the dispatcher (see LineLockHooks).
struct DispatcherHooks {
  LineLockHooks lock;
  // The main thread has kMaxHandedLines lines handed over and not yet written (or no memory
  // for a copy of its line), and is about to wait for the lock.
  std::function<void()> backlog_full;
  // The main thread has an Error line and finds the lock held: it is about to wait for it.
  std::function<void()> error_waits;
};

// The client's sink: formats each record as a log line (format_log_line) in the calling
// thread, then writes the line and its line feed to the output in one write, under one lock,
// so that lines of different threads never interleave. There is no buffering: a line is in
// the file when the lock it was written under is released.
//
// The main thread (given at construction: setup_logging passes the thread that calls it, the
// GTK main thread, which owns the default main context) never waits for the lock: comparing
// thread ids costs nothing, where asking GLib whether the thread owns the default main
// context would take that context's mutex on every call. When another thread holds the lock,
// the main thread hands its finished line to that thread, which writes it before it lets
// the lock go (see LineLock), and the log call returns at once. The main thread's lines keep
// their order, and anything that takes the lock afterwards (another log call, flush) finds
// them written. Only when kMaxHandedLines of its lines are still waiting to be written (or no
// memory is left for one more) does the main thread wait for the lock as the others do, so
// that a flood of lines from it cannot grow without bound. An Error line of the main thread is
// never handed over either: GLib may abort the process right after it (g_error), so it waits
// for the lock and is in the file when the call returns. Other threads wait for the lock.
//
// A record logged while the same thread is inside the dispatcher (a GLib message raised by
// the output or the clock, say) cannot wait for the lock that thread holds: it is written to
// standard error instead. A failed write is reported on standard error, beginning with
// "Error performing logging."; the log call returns normally either way.
class Dispatcher final : public Sink {
 public:
  static constexpr int kMaxHandedLines = 512;

  Dispatcher(Level level, std::unique_ptr<LineOutput> output, Clock clock,
             std::thread::id main_thread = std::this_thread::get_id());
  // No log call or flush may be running.
  ~Dispatcher() override = default;

  void log(const Record& record) noexcept override;
  // Waits for the lock (from any thread, the main thread too), so every line handed over
  // before the call is written when it returns; then finishes the output's background work.
  void flush() noexcept override;

  // Test hooks, or null. Set before any other thread uses the dispatcher.
  void set_hooks_for_testing(const DispatcherHooks* hooks) noexcept;

 private:
  struct HandedLine;

  void log_from_main_thread(std::string_view line, Level level) noexcept;
  // Hands `line` to the holder of the lock (true), or takes the lock (false): at once when it
  // came free, or waiting for it when the bound is reached or no memory is left.
  bool hand_off(std::string_view line) noexcept;
  // Under the lock: writes `line`; an exception from the output becomes an error, so that the
  // lock is always released.
  Result<void> write_locked(std::string_view line) noexcept;
  // Under the lock: writes a handed-over `line`, reporting a failure on standard error.
  void write_line(std::string_view line) noexcept;
  static void report_failure(std::string_view line, const Error& error) noexcept;
  // Writes the lines handed over to this holder, then releases the lock.
  void release() noexcept;

  const Level level_;
  const Clock clock_;
  const std::thread::id main_thread_;
  LineLock lock_;
  std::unique_ptr<LineOutput> output_;
  // The main thread's lines handed over and not yet written.
  std::atomic<int> handed_lines_{0};
  const DispatcherHooks* hooks_ = nullptr;
};

}  // namespace corvanes::logging
