#pragma once

#include <string_view>

namespace corvanes::config {

// The program version, "2024.8.5191" for this release (the project version of the build).
inline constexpr std::string_view kProgramVersion = CORVANES_VERSION;

}  // namespace corvanes::config
