/*
 * Builds the two clocks as lambdas: one reads the system time afresh on each call, the other
 * returns the time it captured.
 */
#include "client/src/logging/clock.hpp"

#include <time.h>

namespace corvanes::logging {

Clock Clock::system() {
  return Clock([]() -> std::optional<WallTime> {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
    return WallTime{static_cast<std::int64_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_nsec)};
  });
}

Clock Clock::fixed(WallTime time) {
  return Clock([time]() -> std::optional<WallTime> { return time; });
}

}  // namespace corvanes::logging
