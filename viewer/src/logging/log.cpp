#include "viewer/src/logging/log.hpp"

#include <glib.h>

#include <atomic>
#include <exception>
#include <string>

#include "common/fatal.hpp"

namespace viewer::logging {

namespace {

// Nothing is written until the logger is installed; from then on everything up to debug is.
constexpr int kNothing = -1;
std::atomic<int> max_level{kNothing};
std::atomic<bool> installed{false};

GLogLevelFlags glib_level(Level level) noexcept {
  switch (level) {
    case Level::Error:
      return G_LOG_LEVEL_CRITICAL;
    case Level::Warn:
      return G_LOG_LEVEL_WARNING;
    case Level::Info:
      return G_LOG_LEVEL_INFO;
    case Level::Debug:
    case Level::Trace:
      break;
  }
  return G_LOG_LEVEL_DEBUG;
}

// The syslog priority GLib gives its own records of the same level.
const char* priority(GLogLevelFlags level) noexcept {
  switch (level) {
    case G_LOG_LEVEL_CRITICAL:
    case G_LOG_LEVEL_WARNING:
      return "4";
    case G_LOG_LEVEL_INFO:
      return "6";
    default:
      return "7";
  }
}

void write(Level level, const Target& where, std::string_view message) noexcept {
  const GLogLevelFlags glib = glib_level(level);
  // GLib's writers want the domain as a C string; the module path and the message carry their
  // length.
  const std::string domain(where.label);
  const GLogField fields[] = {
      {"GLIB_DOMAIN", domain.c_str(), -1},
      {"PRIORITY", priority(glib), -1},
      {"MESSAGE", message.data(), static_cast<gssize>(message.size())},
      {kModuleField, where.module_path.data(), static_cast<gssize>(where.module_path.size())},
  };
  g_log_structured_array(glib, fields, G_N_ELEMENTS(fields));
}

}  // namespace

void install_logger(bool default_writer_to_stderr) {
  if (installed.exchange(true)) corvanes::fatal("logger already set");
  // Standard output carries the status lines to the client program: GLib's default writer
  // writes info and debug records there unless told otherwise.
  if (default_writer_to_stderr) g_log_writer_default_set_use_stderr(TRUE);
  max_level.store(static_cast<int>(Level::Debug));
}

bool enabled(Level level) noexcept { return static_cast<int>(level) <= max_level.load(std::memory_order_relaxed); }

namespace detail {

void format_and_dispatch(Level level, const Target& where, fmt::string_view format, fmt::format_args args) noexcept {
  try {
    const std::string message = fmt::vformat(format, args);
    write(level, where, message);
  } catch (const std::exception& error) {
    // A format the compiler could not check, or no memory: say so rather than lose the record
    // silently (the fallback may fail for want of memory too, and then the record is lost).
    try {
      write(Level::Error, where, std::string("Unformattable log record: ") + error.what());
    } catch (...) {
    }
  }
}

}  // namespace detail

}  // namespace viewer::logging
