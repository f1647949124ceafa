// Helpers of the SDK stand-in's own tests. The stand-in fixture, its call log, completion
// capture and the main-loop waits are the shared ones (tests/support).
#pragma once

#include <glib.h>

namespace vyx_test {

// Owns one GError.
struct Error {
  GError *error = nullptr;
  Error() = default;
  Error(const Error &) = delete;
  Error &operator=(const Error &) = delete;
  ~Error() { g_clear_error(&error); }
  GError **out() {
    g_clear_error(&error);
    return &error;
  }
  bool matches(GQuark domain, int code) const { return g_error_matches(error, domain, code); }
};

}  // namespace vyx_test
