// Roads 8 and 9 of the viewer's whole-program runs: the display layouts as the window asks for
// them, and the notices they bring. On the test's Xvfb: adaptive resolution asks for one layout
// per distinct window size, and iconifying the window pauses the stream once, restoring it
// resumes it once. On the multi-monitor rig (a second CTest entry of this binary, on the dummy X
// server): fullscreen across two monitors puts the second head in a secondary window, and that
// monitor turned off brings the session back into one window; a server that answers the layout
// with another one posts the layout notice in the toolbar's notifications, which "Dismiss" removes.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/support/drawn_desktop.hpp"
#include "tests/e2e/viewer/accessible_ui.hpp"
#include "tests/e2e/viewer/e2e_viewer_support.hpp"
#include "tests/e2e/viewer/rig_support.hpp"
#include "tests/support/dummy_monitors.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::e2e::viewer {
namespace {
namespace layout_roads_test {

using corvanes::testing::AccessibleUi;
using corvanes::testing::arrange_monitors;
using corvanes::testing::DummyMonitor;
using corvanes::testing::head_colour_share;
using corvanes::testing::run_until;
using corvanes::testing::screen_picture;
using corvanes::testing::ScreenArea;
using corvanes::testing::window_area;

constexpr const char kApp[] = "vyxclient";
constexpr const char kSession[] = "desk-1";
constexpr const char kHost[] = "desk.corvanes-trial.test";

std::string screen() { return AccessibleUi::describe(AccessibleUi::showing(kApp)); }

// The layout texts the viewer asked the display for, in order.
std::vector<std::string> layout_requests(ViewerRun& viewer) {
  std::vector<std::string> layouts;
  for (const auto& call : viewer.calls("vyx_display_request_layout"))
    layouts.push_back(call["arguments"].value("layout", ""));
  return layouts;
}

std::size_t count_of(ViewerRun& viewer, const std::string& operation) { return viewer.calls(operation).size(); }

// A desk session with a token, which the viewer connects to at once; the user's own viewer (the
// single instance, whose actions the session bus carries), in the accessibility tree.
class LayoutRoads : public ViewerRoadTest {
 protected:
  std::unique_ptr<ViewerRun> start_on_desk(const std::string& name) {
    RoadOptions options;
    options.args = {connection_uri(kHost, 4172, kSession, KnownSecrets::auth_token)};
    options.scenario = nlohmann::json{{"sessions", {{{"id", kSession}, {"auth-token", KnownSecrets::auth_token}}}}};
    options.accessible = AccessibleUi::start(nullptr);
    options.child_marker = false;
    auto viewer = start_viewer(name, options);
    EXPECT_EQ(viewer->harness().wait_for_streaming("success"), "success");
    return viewer;
  }
};

TEST_F(LayoutRoads, AdaptiveResolutionAsksOncePerDistinctWindowSize) {
  auto viewer = start_on_desk("adaptive");
  ASSERT_TRUE(wait_for_desktop_in_window(*viewer, "start"));
  // The session's first layout is the window's, as one head named "primary".
  ASSERT_TRUE(run_until([&] { return !layout_requests(*viewer).empty(); })) << screen();
  const auto windows = viewer->windows();
  ASSERT_EQ(windows.size(), 1u);
  const std::string window = windows.front();

  // The user resizes the window: each new size is asked for once, however many allocations the
  // resize brings; the same size again asks for nothing.
  struct Step {
    int width, height;
    bool new_size;
  } steps[] = {{1000, 700, true}, {1000, 700, false}, {900, 600, true}, {1000, 700, true}};
  std::size_t expected = layout_requests(*viewer).size();
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height));
    ASSERT_EQ(
        viewer->harness().xdotool({"windowsize", window, std::to_string(step.width), std::to_string(step.height)}), 0);
    std::optional<ScreenArea> area;
    ASSERT_TRUE(run_until([&] {
      area = window_area(window);
      // The window manager may round the size to the window's own size steps.
      return area && std::abs(area->width - step.width) <= 2 && std::abs(area->height - step.height) <= 2;
    })) << (area ? std::to_string(area->width) + "x" + std::to_string(area->height) : "no area");
    if (step.new_size) ++expected;
    EXPECT_TRUE(run_until([&] { return layout_requests(*viewer).size() >= expected; }))
        << ::testing::PrintToString(layout_requests(*viewer));
  }
  // The window's own pictures come after its allocations: by the time one more frame is drawn at
  // the last size, every allocation of the resizes has been seen.
  ASSERT_TRUE(wait_for_desktop_in_window(*viewer, "resized"));
  const auto requests = layout_requests(*viewer);
  EXPECT_EQ(requests.size(), expected) << ::testing::PrintToString(requests);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_TRUE(requests[i].starts_with("[primary ") && requests[i].ends_with(" primary]")) << requests[i];
    if (i > 0) {
      EXPECT_NE(requests[i], requests[i - 1]) << "the same size asked for twice in a row";
    }
  }
  // The second and the last request are for the same window size.
  if (requests.size() == expected && expected >= 4) {
    EXPECT_EQ(requests[expected - 3], requests[expected - 1]);
  }
  quit_viewer(*viewer);
  expect_no_secret({viewer.get()});
}

TEST_F(LayoutRoads, IconifyingPausesTheStreamOnceAndRestoringResumesItOnce) {
  auto viewer = start_on_desk("iconify");
  ASSERT_TRUE(activate_only_window(*viewer));
  const std::string window = viewer->windows().at(0);
  EXPECT_EQ(count_of(*viewer, "vyx_display_pause"), 0u);

  ASSERT_EQ(viewer->harness().xdotool({"windowminimize", "--sync", window}), 0);
  ASSERT_TRUE(run_until([&] { return count_of(*viewer, "vyx_display_pause") >= 1; })) << "no pause";
  EXPECT_EQ(count_of(*viewer, "vyx_display_resume"), 0u);

  ASSERT_EQ(viewer->harness().xdotool({"windowactivate", "--sync", window}), 0);
  ASSERT_TRUE(run_until([&] { return count_of(*viewer, "vyx_display_resume") >= 1; })) << "no resume";
  ASSERT_TRUE(wait_for_desktop_in_window(*viewer, "restored"));
  EXPECT_EQ(count_of(*viewer, "vyx_display_pause"), 1u);
  EXPECT_EQ(count_of(*viewer, "vyx_display_resume"), 1u);
  quit_viewer(*viewer);
  expect_no_secret({viewer.get()});
}

// ---- On the multi-monitor rig (the dummy X server, through `dummy-xorg exec`)

class LayoutRig : public LayoutRoads {
 protected:
  void SetUp() override {
    std::string why;
    if (!corvanes::testing::on_dummy_xorg(&why)) GTEST_SKIP() << why;
    LayoutRoads::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!AccessibleUi::start(&why)) GTEST_SKIP() << "no accessibility bus to read the window with: " << why;
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK cannot open the rig's display";
    ASSERT_EQ(arrange_monitors(kTwoMonitors), "");
  }
  void TearDown() override {
    if (gdk_display_get_default()) arrange_monitors(kTwoMonitors);
  }

  // Two monitors side by side, the first the primary one.
  static inline const std::vector<DummyMonitor> kTwoMonitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
};

TEST_F(LayoutRig, FullscreenAcrossTwoMonitorsPutsTheSecondHeadInASecondaryWindowUntilItsMonitorGoes) {
  auto viewer = start_on_desk("rig-monitors");
  ASSERT_TRUE(wait_for_desktop_in_window(*viewer, "one-window"));
  ASSERT_EQ(window_action("fullscreen-all-monitors"), 0);

  // The server takes the two-head layout: the primary head in the main window on the first
  // monitor, the second head (green) in a window of its own covering the second monitor.
  const std::string shot = artefacts_folder() + "/rig-monitors-two-monitor-layout.png";
  double second = 0;
  ASSERT_TRUE(run_until([&] {
    if (viewer->windows().size() != 2) return false;
    auto picture = screen_picture(shot);
    second = head_colour_share(picture.get(), {1920, 0, 1280, 1024}, 1);
    return second > 0.9 && head_colour_share(picture.get(), {0, 0, 1920, 1080}, 0) > 0.9;
  })) << "the second head covers "
      << second << " of the second monitor; see " << shot << "\n"
      << ::testing::PrintToString(layout_requests(*viewer));
  const auto requests = layout_requests(*viewer);
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().find("1280x1024+1920+0"), std::string::npos) << requests.back();

  // The second monitor is turned off: the session comes back into the main window alone, which
  // asks for its own one-head layout again.
  ASSERT_EQ(arrange_monitors({kTwoMonitors[0]}), "");
  ASSERT_TRUE(viewer->wait_for_windows(1)) << viewer->windows().size() << " windows";
  ASSERT_TRUE(run_until([&] {
    const auto now = layout_requests(*viewer);
    return !now.empty() && now.back().starts_with("[primary ") &&
           now.back().find(" primary]") == now.back().size() - 9 && now.back().find("]", 1) == now.back().size() - 1 &&
           now.back().find("+1920+") == std::string::npos;
  })) << ::testing::PrintToString(layout_requests(*viewer));
  ASSERT_TRUE(wait_for_desktop_in_window(*viewer, "back-in-one-window"));
  quit_viewer(*viewer);
  expect_no_secret({viewer.get()});
}

TEST_F(LayoutRig, AServerThatAnswersAnotherLayoutPostsTheNoticeWhichDismissRemoves) {
  auto viewer = start_on_desk("rig-notice");
  ASSERT_TRUE(wait_for_desktop_in_window(*viewer, "start"));
  // From now on the server answers every layout request with its one 1024x768 head.
  int status = -1;
  viewer->harness().command(R"({"op":"layout-answer","heads":[{"name":"primary","x":0,"y":0,"width":1024,"height":768,)"
                            R"("primary":true,"dpi":96}]})",
                            &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(window_action("fullscreen-all-monitors"), 0);

  // The window falls back into one and the toolbar offers the notice.
  ASSERT_TRUE(run_until([&] { return AccessibleUi::activate(kApp, "toggle button", "Notifications"); }, kRoadWait))
      << screen();
  const std::string heading = "Exiting fullscreen mode";
  const std::string text =
      "Server and client monitor layouts do not match.\nServer: [0,0 1024x768]\nClient: [0,0 1920x1080], [1920,0 "
      "1280x1024]";
  ASSERT_TRUE(run_until([&] { return AccessibleUi::find(kApp, "label", heading).has_value(); })) << screen();
  EXPECT_TRUE(AccessibleUi::find(kApp, "label", text)) << screen();
  // Its button is heard with the notice's words.
  const std::string dismiss = "Dismiss: " + heading + ". " + text;
  EXPECT_TRUE(AccessibleUi::find(kApp, "push button", dismiss)) << screen();
  viewer->screenshot("layout-notice");
  EXPECT_NE(viewer->log_text().find("Failed to set display layout. Server: [0,0 1024x768], Client: [0,0 1920x1080], "
                                    "[1920,0 1280x1024]"),
            std::string::npos);

  ASSERT_TRUE(AccessibleUi::activate(kApp, "push button", dismiss)) << screen();
  EXPECT_TRUE(run_until([&] { return !AccessibleUi::find(kApp, "label", heading).has_value(); })) << screen();
  EXPECT_EQ(viewer->windows().size(), 1u);
  quit_viewer(*viewer);
  expect_no_secret({viewer.get()});
}

}  // namespace layout_roads_test
}  // namespace
}  // namespace corvanes::e2e::viewer
