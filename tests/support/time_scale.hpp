#pragma once

// The time-out scale of the tests. Every bounded wait of a test (main-loop waits, child processes,
// socket replies, the harnesses' waits) is only a safety net that turns a hang into a failure; on a
// slow machine (few processors, sanitizers, other load) the same wait needs longer. The scale is
// the value of CORVANES_TEST_TIME_SCALE (scripts/test sets it from the build's kind and the number
// of processors), 1 when unset; a real hang still fails, within the scaled bound.

#include <glib.h>

#include <chrono>
#include <cmath>

namespace corvanes::testing {

// CORVANES_TEST_TIME_SCALE as a number from 1 to 100 (anything else counts as 1).
inline double time_scale() {
  static const double scale = [] {
    const char* text = g_getenv("CORVANES_TEST_TIME_SCALE");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    const double value = g_ascii_strtod(text, &end);
    if (*end != '\0' || !std::isfinite(value) || value < 1.0 || value > 100.0) return 1.0;
    return value;
  }();
  return scale;
}

// `limit` times the time-out scale.
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(limit);
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::ceil(ms.count() * time_scale())));
}

// The same for a limit in whole seconds (GLib's timeouts), rounded up.
inline unsigned scaled_seconds(unsigned seconds) { return static_cast<unsigned>(std::ceil(seconds * time_scale())); }

}  // namespace corvanes::testing
