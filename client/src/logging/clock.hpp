#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace corvanes::logging {

// A point in wall-clock time: seconds since 1970-01-01T00:00:00Z and the nanoseconds past
// that second (0..999999999). The seconds are wide enough for any value a clock may report,
// including ones that no calendar can show.
struct WallTime {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;

  friend bool operator==(const WallTime&, const WallTime&) = default;
};

// Where the logger reads the current time. The system clock in the program; tests hand in a
// fixed or failing one. No value means the clock could not be read.
class Clock {
 public:
  using Function = std::function<std::optional<WallTime>()>;

  explicit Clock(Function now) : now_(std::move(now)) {}

  // CLOCK_REALTIME.
  static Clock system();
  // Always `time`.
  static Clock fixed(WallTime time);

  std::optional<WallTime> now() const { return now_(); }

 private:
  Function now_;
};

}  // namespace corvanes::logging
