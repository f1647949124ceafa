#pragma once

// The viewer's logging facade. Records name a label (the GLib log domain they are written under)
// and the module path of the code that wrote them; once the process logger is installed they go
// to GLib's logging as plain text. Before that, and below the maximum level, they go nowhere.
//
//   constexpr auto kLog = logging::Target::viewer("viewer::connection_config");
//   logging::debug(kLog, "Set {} to {} from command line", field, value);

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace viewer::logging {

enum class Level { Error, Warn, Info, Debug, Trace };

// The structured field of each GLib record that carries the module path of its writer.
inline constexpr const char* kModuleField = "VYX_MODULE_PATH";

struct Target {
  std::string_view label;
  std::string_view module_path;

  static constexpr Target application(std::string_view module_path) noexcept {
    return {"VYX:application", module_path};
  }
  static constexpr Target viewer(std::string_view module_path) noexcept { return {"VYX:viewer", module_path}; }
  static constexpr Target printer(std::string_view module_path) noexcept { return {"VYX:printer", module_path}; }
  static constexpr Target multi_monitor(std::string_view module_path) noexcept {
    return {"VYX:multi_monitor", module_path};
  }
};

// Installs the process logger: from here on records at debug level and above reach GLib's
// logging. A second installation is a programming error and stops the process.
// `default_writer_to_stderr`: also send every level of GLib's default writer to standard error,
// which GLib allows only before the process's first thread; a program that did so itself at its
// start passes false.
void install_logger(bool default_writer_to_stderr = true);

// Whether a record at `level` would be written now.
bool enabled(Level level) noexcept;

namespace detail {
void format_and_dispatch(Level level, const Target& where, fmt::string_view format, fmt::format_args args) noexcept;
}  // namespace detail

template <class... Args>
void at(Level level, const Target& where, fmt::format_string<Args...> format, Args&&... args) noexcept {
  if (enabled(level)) detail::format_and_dispatch(level, where, format, fmt::make_format_args(args...));
}
template <class... Args>
void error(const Target& where, fmt::format_string<Args...> format, Args&&... args) noexcept {
  at(Level::Error, where, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(const Target& where, fmt::format_string<Args...> format, Args&&... args) noexcept {
  at(Level::Warn, where, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(const Target& where, fmt::format_string<Args...> format, Args&&... args) noexcept {
  at(Level::Info, where, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(const Target& where, fmt::format_string<Args...> format, Args&&... args) noexcept {
  at(Level::Debug, where, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(const Target& where, fmt::format_string<Args...> format, Args&&... args) noexcept {
  at(Level::Trace, where, format, std::forward<Args>(args)...);
}

}  // namespace viewer::logging
