#pragma once

// The client's log as the fuzz targets see it: every record is formatted (Trace level) and
// handed to a sink that checks that its message is valid UTF-8, as the log files' lines are.

#include <glib.h>

#include <memory>
#include <string>

#include "client/src/logging/logger.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace corvanes::fuzz {

class CheckingLogSink final : public logging::Sink {
 public:
  void log(const logging::Record& record) noexcept override {
    FUZZ_CHECK(g_utf8_validate(record.message.data(), static_cast<gssize>(record.message.size()), nullptr),
               "a log message that is not UTF-8");
  }
};

// Installs the checking sink once per process.
inline void install_checking_log() {
  static const bool installed = [] {
    static_cast<void>(logging::Logger::install(std::make_unique<CheckingLogSink>()));
    logging::Logger::set_max_level(logging::Level::Trace);
    return true;
  }();
  static_cast<void>(installed);
}

}  // namespace corvanes::fuzz
