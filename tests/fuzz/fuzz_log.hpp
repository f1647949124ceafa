#pragma once

// The client's log as the fuzz targets see it: every record (Trace level) is written as the
// client's writer writes it into a log file (logging::append_log_line), and a sink checks that
// its line is one line of its own: valid UTF-8 (a message may hold a NUL or a byte that is not
// UTF-8; its line may not), no line feed, carriage return, NUL or other control, no format
// character (a bidirectional control turns the rest round), no line or paragraph separator, and
// within the writer's bound.

#include <glib.h>

#include <memory>
#include <string>
#include <string_view>

#include "client/src/logging/log_line_format.hpp"
#include "client/src/logging/logger.hpp"
#include "common/text/outside_text.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace corvanes::fuzz {

// Whether `line` (without its line feed) is one line of its own as the file shows it.
inline void check_one_line(std::string_view line) {
  FUZZ_CHECK(g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr),
             "a log line that is not UTF-8: " + std::string(line));
  // The time, source and level take well under 64 bytes; an escape takes at most four bytes
  // for each byte of the message (\xff); the cut message's length follows it.
  FUZZ_CHECK(line.size() <= 64 + 4 * text::kLogMessageLimit + 32,
             "a log line longer than the writer's bound: " + std::to_string(line.size()) + " bytes");
  for (const char* p = line.data(); p < line.data() + line.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    switch (g_unichar_type(c)) {
      case G_UNICODE_CONTROL:
      case G_UNICODE_FORMAT:
      case G_UNICODE_LINE_SEPARATOR:
      case G_UNICODE_PARAGRAPH_SEPARATOR:
        FUZZ_CHECK(false, fmt::format("a log line that holds the character U+{:04X}: {}", c, line));
        break;
      default:
        break;
    }
  }
}

class CheckingLogSink final : public logging::Sink {
 public:
  void log(const logging::Record& record) noexcept override {
    fmt::memory_buffer line;
    logging::append_log_line(line, record, logging::WallTime{1709647629, 0});
    check_one_line(std::string_view(line.data(), line.size()));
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
