#pragma once

// The monitors of the dummy multi-monitor X server (rig/dummy-xorg) for the tests: the rig's
// model (rig/dummy_monitors.hpp) in this namespace, its waits bounded by the tests' scaled limit.
//
//   ASSERT_EQ(arrange_monitors(kTwoMonitors), "");
//   // GDK now lists DUMMY0 at (0, 0) and DUMMY1 at (1920, 0)
//   EXPECT_TRUE(run_until([&] { return monitor_model(window) == "DUMMY1"; }));

#include <string>
#include <vector>

#include "rig/dummy_monitors.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::testing {

using rig::DummyMonitor;
using rig::kThreeMonitors;
using rig::kTwoMonitors;
using rig::monitor_model;
using rig::on_dummy_xorg;

// rig::arrange_monitors, each wait bounded by scaled(kWaitLimit).
inline std::string arrange_monitors(const std::vector<DummyMonitor>& monitors) {
  return rig::arrange_monitors(monitors, scaled(kWaitLimit));
}

}  // namespace corvanes::testing
