#pragma once

// The set-up of the test binaries that need a display: private folders and settings, the
// captured log, the resource bundle and GTK.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "client/src/app/resources.hpp"
#include "client/tests/support/app_test_support.hpp"
#include "tests/support/display_required.hpp"

namespace corvanes::app::testing {

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    use_private_environment();
    captured_log();
    ASSERT_TRUE(register_resource_bundle());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << corvanes::testing::display_unavailable();
  }
};

}  // namespace corvanes::app::testing
