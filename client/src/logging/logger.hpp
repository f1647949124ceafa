#pragma once

#include <atomic>
#include <memory>

#include "client/src/logging/level.hpp"
#include "client/src/logging/record.hpp"
#include "client/src/logging/sink.hpp"
#include "common/result.hpp"

namespace corvanes::logging {

// The process-wide logging facade. Until a sink is installed every record is discarded.
// A sink is installed at most once and stays for the life of the process (it is never
// destroyed, so that threads and exit handlers may log until the very end).
class Logger {
 public:
  Logger() = delete;

  // Installs `sink` as the process-wide sink. Fails, leaving everything as it was, when a
  // sink is already installed.
  static Result<void> install(std::unique_ptr<Sink> sink);
  static bool is_installed() noexcept;

  // The maximum level: records less severe than it are dropped before they are formatted.
  // Nothing passes until it is set.
  static void set_max_level(Level level) noexcept;
  static bool enabled(Level level) noexcept {
    return static_cast<int>(level) <= max_level_.load(std::memory_order_relaxed);
  }

  // Hands `record` to the installed sink, when there is one and the level passes.
  static void dispatch(const Record& record) noexcept;

  // Asks the installed sink to finish pending work (see Sink::flush).
  static void flush() noexcept;

 private:
  static inline std::atomic<int> max_level_{0};
};

}  // namespace corvanes::logging
