#pragma once

// Tests that need the test display (DISPLAY). Without one they say why: an ordinary user's run
// skips them, a run as root (where the suite runs in CI, with a display of its own) fails them.
//
//   void SetUp() override {
//     CORVANES_REQUIRE_DISPLAY();  // GTK on the display, opened once per process
//     ...
//   }
//
//   CORVANES_END_WITHOUT_DISPLAY(corvanes::testing::display_unset());  // children use DISPLAY
//
// The macros end the function they are written in (GTEST_SKIP / FAIL), a test's body, SetUp or
// SetUpTestSuite.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>

namespace corvanes::testing {

// "no display: DISPLAY is not set" when DISPLAY is unset or empty; otherwise empty.
inline std::string display_unset() {
  const char* name = g_getenv("DISPLAY");
  return name && *name ? std::string() : std::string("no display: DISPLAY is not set");
}

// Opens GTK on the display once per process (gtk_init_check). Empty when it is open; otherwise
// why not: DISPLAY unset, or "the display :77 (DISPLAY) cannot be opened".
inline std::string display_unavailable() {
  static const bool opened = gtk_init_check(nullptr, nullptr) != FALSE;
  if (opened) return {};
  std::string reason = display_unset();
  return reason.empty() ? "the display " + std::string(g_getenv("DISPLAY")) + " (DISPLAY) cannot be opened" : reason;
}

// A missing display fails a run as root.
inline bool display_required_for_user() { return getuid() == 0; }

}  // namespace corvanes::testing

// Ends the calling function when `reason` (a std::string) is not empty: FAIL as root, naming the
// reason and that a display is required then, GTEST_SKIP with the reason otherwise.
#define CORVANES_END_WITHOUT_DISPLAY(reason)                                                        \
  do {                                                                                              \
    const std::string corvanes_display_required_reason_ = (reason);                                 \
    if (!corvanes_display_required_reason_.empty()) {                                               \
      if (::corvanes::testing::display_required_for_user())                                         \
        FAIL() << corvanes_display_required_reason_ << " (a display is required when run as root)"; \
      GTEST_SKIP() << corvanes_display_required_reason_;                                            \
    }                                                                                               \
  } while (false)

// GTK on the test display, or the end of the calling function as above.
#define CORVANES_REQUIRE_DISPLAY() CORVANES_END_WITHOUT_DISPLAY(::corvanes::testing::display_unavailable())
