#pragma once

// The age of a token as the SDK counts it: whole seconds since the token was set, -1 while
// there is none.

#include <chrono>
#include <cstdint>
#include <optional>

namespace vyx::detail {

// Absent for -1 and for any other negative count (no age can be negative); 0 is a zero
// duration.
constexpr std::optional<std::chrono::seconds> token_age(std::int64_t seconds) noexcept {
  if (seconds < 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

}  // namespace vyx::detail
