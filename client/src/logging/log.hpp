#pragma once

// The client's logging calls. Every call names its level, its target (see LogTarget) and a
// fmt format string checked at compile time:
//
//   constexpr auto kLog = logging::LogTarget::client("client::window::mirel_window");
//   logging::info(kLog, "Loading {}", uri);
//   logging::at(level, kLog, "{}", text);          // level chosen at run time
//   logging::text(Level::Info, kLog, raw);         // raw text, never read as a format string
//
// A call whose level does not pass the logger's maximum level costs one comparison: the
// arguments are not formatted. Secret values (SecretText) format as "<redacted>".

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "client/src/logging/level.hpp"
#include "client/src/logging/log_target.hpp"
#include "client/src/logging/logger.hpp"

namespace corvanes::logging {

// Logs `message` unchanged.
inline void text(Level level, const LogTarget& where, std::string_view message) noexcept {
  if (!Logger::enabled(level)) return;
  Logger::dispatch({level, where.target, where.module_path, message});
}

namespace detail {
// Formats and dispatches; out of line, so that each call site stays small.
void format_and_dispatch(Level level, const LogTarget& where, fmt::string_view format, fmt::format_args args) noexcept;
}  // namespace detail

template <class... Args>
void at(Level level, const LogTarget& where, fmt::format_string<Args...> format, Args&&... args) noexcept {
  if (!Logger::enabled(level)) return;
  detail::format_and_dispatch(level, where, format, fmt::make_format_args(args...));
}

template <class... Args>
void error(const LogTarget& where, fmt::format_string<Args...> format, Args&&... args) noexcept {
  at(Level::Error, where, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(const LogTarget& where, fmt::format_string<Args...> format, Args&&... args) noexcept {
  at(Level::Warn, where, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(const LogTarget& where, fmt::format_string<Args...> format, Args&&... args) noexcept {
  at(Level::Info, where, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(const LogTarget& where, fmt::format_string<Args...> format, Args&&... args) noexcept {
  at(Level::Debug, where, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(const LogTarget& where, fmt::format_string<Args...> format, Args&&... args) noexcept {
  at(Level::Trace, where, format, std::forward<Args>(args)...);
}

}  // namespace corvanes::logging
