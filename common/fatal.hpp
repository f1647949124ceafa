#pragma once

#include <string_view>

namespace corvanes {

// Stops the program after writing `message` and a line feed to standard error.
// Only for programming errors, never for bad input.
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace corvanes
