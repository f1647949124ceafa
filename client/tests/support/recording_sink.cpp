/*
 * Keeps each log record in two forms: as a LogEntry for tests to inspect, and as bytes that a real
 * Dispatcher formats into Memory. log feeds both; take empties only entries_, while everything_
 * and the written bytes go on growing. mutex_ guards the lists and the watcher, and Memory has a
 * lock of its own. captured_log ties one such sink to the process's logger.
 */
#include "client/tests/support/recording_sink.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "client/src/logging/dispatcher.hpp"
#include "client/src/logging/line_output.hpp"
#include "client/src/logging/logger.hpp"

namespace corvanes::testing {

std::string LogEntry::line() const { return std::string(logging::level_name(level)) + " " + message; }

void PrintTo(const LogEntry& entry, std::ostream* out) {
  *out << "{" << logging::level_name(entry.level) << ", " << entry.target << ", " << entry.module_path << ", \""
       << entry.message << "\"}";
}

// What the writer wrote.
class RecordingSink::Memory final : public logging::LineOutput {
 public:
  Result<void> write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    bytes_.append(bytes);
    return {};
  }
  std::string bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::string bytes_;
};

RecordingSink::RecordingSink() {
  auto memory = std::make_unique<Memory>();
  // The raw pointer is taken before the move hands Memory to the dispatcher, and stays valid as
  // long as writer_ does.
  memory_ = memory.get();
  // 2024-03-05T14:07:09Z
  writer_ = std::make_unique<logging::Dispatcher>(logging::Level::Trace, std::move(memory),
                                                  logging::Clock::fixed({1709647629, 0}));
}

// Defined here, where Dispatcher is a complete type, as the unique_ptr needs to delete it.
RecordingSink::~RecordingSink() = default;

std::string RecordingSink::written() {
  // Flushing first lets the records already logged reach Memory before its bytes are copied.
  writer_->flush();
  return memory_->bytes();
}

void RecordingSink::log(const logging::Record& record) noexcept {
  writer_->log(record);
  LogEntry entry{record.level, std::string(record.target), std::string(record.module_path),
                 std::string(record.message)};
  std::lock_guard lock(mutex_);
  // The watcher runs before the entry is stored and under the lock, which is not recursive:
  // calling take or has_line from it would deadlock.
  if (watcher_) watcher_(entry.line());
  everything_.push_back(entry.message);
  entries_.push_back(std::move(entry));
}

std::vector<LogEntry> RecordingSink::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(entries_, {});
}

std::vector<std::string> RecordingSink::take_lines() {
  std::vector<std::string> lines;
  // take does the locking, so this method must not hold mutex_ itself.
  for (const LogEntry& entry : take()) lines.push_back(entry.line());
  return lines;
}

bool RecordingSink::has_line(std::string_view prefix) {
  std::lock_guard lock(mutex_);
  for (const LogEntry& entry : entries_)
    if (entry.line().starts_with(prefix)) return true;
  return false;
}

std::vector<std::string> RecordingSink::everything() {
  std::lock_guard lock(mutex_);
  return everything_;
}

void RecordingSink::watch(std::function<void(const std::string&)> watcher) {
  std::lock_guard lock(mutex_);
  watcher_ = std::move(watcher);
}

RecordingSink& captured_log() {
  // The static pointer makes the set-up run once, even with several threads calling, and no static
  // destructor deletes the sink at exit.
  static RecordingSink* const sink = [] {
    auto owned = std::make_unique<RecordingSink>();
    RecordingSink* raw = owned.get();
    if (!logging::Logger::install(std::move(owned))) {
      // The refused sink went with the call: the tests get one that hears nothing.
      ADD_FAILURE() << "a logger was installed already";
      return new RecordingSink();
    }
    logging::Logger::set_max_level(logging::Level::Trace);
    return raw;
  }();
  return *sink;
}

}  // namespace corvanes::testing
