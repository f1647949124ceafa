#include "client/src/logging/log.hpp"

#include <exception>
#include <iterator>

namespace corvanes::logging::detail {

void format_and_dispatch(Level level, const LogTarget& where, fmt::string_view format, fmt::format_args args) noexcept {
  fmt::memory_buffer buffer;
  try {
    fmt::vformat_to(std::back_inserter(buffer), format, args);
  } catch (const std::exception& error) {
    // A log call never throws: a failing argument formatter leaves its error in the line.
    buffer.clear();
    try {
      fmt::format_to(std::back_inserter(buffer), "{} (formatting failed: {})", format, error.what());
    } catch (...) {
      return;
    }
  } catch (...) {
    return;
  }
  Logger::dispatch({level, where.target, where.module_path, {buffer.data(), buffer.size()}});
}

}  // namespace corvanes::logging::detail
