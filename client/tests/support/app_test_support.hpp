#pragma once

// Shared pieces of the application tests: a private HOME and XDG folders per test process and
// the build tree's settings schemas with the memory backend. The client's log lines are the
// client tests' own (client/tests/support); temporary folders and waiting on the main context
// are the shared ones (tests/support); criticals stop every application test.

#include <glib.h>

#include "client/tests/support/recording_sink.hpp"
#include "tests/support/await_result.hpp"
#include "tests/support/fatal_criticals.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/private_environment.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::app::testing {

using corvanes::testing::await_result;
using corvanes::testing::captured_log;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using corvanes::testing::TempFolder;

// Points HOME, the XDG folders and GSettings (the build tree's schemas, in memory) at private
// places for the whole test process. Call before GLib reads any of them (the first thing in a
// test binary). The folder goes when the process exits.
inline const TempFolder& use_private_environment() {
  return corvanes::testing::use_private_environment(CORVANES_CLIENT_SCHEMA_DIR);
}

}  // namespace corvanes::app::testing
