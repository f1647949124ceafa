#pragma once

// The client's log as a test sees it: a sink that keeps every record, and the process's logger
// set up with one.

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/logging/level.hpp"
#include "client/src/logging/record.hpp"
#include "client/src/logging/sink.hpp"

namespace corvanes::logging {
class Dispatcher;
}

namespace corvanes::testing {

// One record as a sink received it.
struct LogEntry {
  logging::Level level;
  std::string target;
  std::string module_path;
  std::string message;

  bool operator==(const LogEntry&) const = default;
  // "LEVEL message", as in "WARN Unknown action type.".
  std::string line() const;
  friend void PrintTo(const LogEntry& entry, std::ostream* out);
};

// A sink that keeps every record it receives, from any thread, until a test takes them. Each
// record also goes through the client's own writer (logging::Dispatcher, at the fixed time
// 2024-03-05T14:07:09Z) into memory, so that a test sees the lines a log file would get.
class RecordingSink final : public logging::Sink {
 public:
  RecordingSink();
  ~RecordingSink() override;
  void log(const logging::Record& record) noexcept override;

  // The records since the last take.
  std::vector<LogEntry> take();
  // The same, each as its line().
  std::vector<std::string> take_lines();
  // Whether one of the records not yet taken has a line() that starts with `prefix`.
  bool has_line(std::string_view prefix);
  // Every message received since the sink was made, taken or not: for checks that a secret
  // never shows up anywhere.
  std::vector<std::string> everything();
  // Every byte the client's writer wrote for the records since the sink was made: whole lines,
  // each with its line feed.
  std::string written();
  // Calls `watcher` with the line() of each record from now on, on the thread that logs it,
  // while the sink is locked (so it must not call back into the sink); an empty one stops.
  void watch(std::function<void(const std::string&)> watcher);

 private:
  std::mutex mutex_;
  std::vector<LogEntry> entries_;
  std::vector<std::string> everything_;
  std::function<void(const std::string&)> watcher_;
  class Memory;
  Memory* memory_ = nullptr;  // owned by writer_
  std::unique_ptr<logging::Dispatcher> writer_;
};

// The process's logger, set up on the first call: a RecordingSink installed as its sink, with
// every level let through. Call it before the code under test sets up logging, which then finds
// a logger in place and leaves it.
RecordingSink& captured_log();

}  // namespace corvanes::testing
