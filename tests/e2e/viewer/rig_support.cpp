/*
 * Drives a running viewer from outside, through xdotool and the session bus, and judges the result
 * by pictures of the display. The waits poll with run_until up to kRoadWait and leave a PNG in the
 * artefacts folder. quit_viewer belongs at a road's end, since the call log can be read only while
 * the viewer runs.
 */
#include "tests/e2e/viewer/rig_support.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "tests/e2e/support/drawn_desktop.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::e2e::viewer {
namespace {

using corvanes::testing::run_until;

std::string shot_path(const ViewerRun& viewer, const std::string& what) {
  return artefacts_folder() + "/" + viewer.name() + "-" + what + ".png";
}

}  // namespace

bool activate_only_window(ViewerRun& viewer) {
  if (!viewer.wait_for_windows(1)) {
    ADD_FAILURE() << viewer.name() << ": not one window but " << viewer.windows().size();
    return false;
  }
  // A failing xdotool records no test failure here, so the caller must check the result.
  return viewer->xdotool({"windowactivate", "--sync", viewer.windows().at(0)}) == 0;
}

bool wait_for_desktop_in_window(ViewerRun& viewer, const std::string& what) {
  const std::string png = shot_path(viewer, what);
  // Kept outside the lambda so that the failure message can give the last measured share.
  double drawn = 0;
  const bool done = run_until(
      [&] {
        const auto windows = viewer.windows();
        if (windows.empty()) return false;
        const auto area = corvanes::testing::window_area(windows.front());
        if (!area) return false;
        drawn = corvanes::testing::head_colour_share(corvanes::testing::screen_picture(png).get(), *area, 0);
        return drawn > 0.5;
      },
      kRoadWait);
  if (!done) ADD_FAILURE() << "the drawn desktop covers " << drawn << " of the viewer's window; see " << png;
  return done;
}

void keep_screen(ViewerRun& viewer, const std::string& what) {
  const std::string png = shot_path(viewer, what);
  glib::Ref<GdkPixbuf> last;
  auto alike = [](GdkPixbuf* a, GdkPixbuf* b) {
    // A missing picture matches nothing, and the length check keeps memcmp inside both buffers.
    if (!a || !b || gdk_pixbuf_get_byte_length(a) != gdk_pixbuf_get_byte_length(b)) return false;
    return std::memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), gdk_pixbuf_get_byte_length(a)) == 0;
  };
  auto previous = std::chrono::steady_clock::now();
  const bool still = run_until(
      [&] {
        // Looks start at least 150 ms apart. The first has nothing to compare with, so success
        // takes two, after 300 ms at the earliest.
        if (std::chrono::steady_clock::now() - previous < std::chrono::milliseconds(150)) return false;
        previous = std::chrono::steady_clock::now();
        auto now = corvanes::testing::screen_picture("");
        const bool same = alike(last.get(), now.get());
        last = std::move(now);
        return same;
      },
      kRoadWait);
  if (last) gdk_pixbuf_save(last.get(), png.c_str(), "png", nullptr, nullptr);
  EXPECT_TRUE(still) << "the screen did not stand still; its last look is in " << png;
}

int window_action(const std::string& action) {
  // The action gets no parameter ("[]") and no platform data ("{}"). A gdbus killed at the time
  // limit gives -1.
  return run_to_end({"gdbus", "call", "--session", "--dest", kAppId, "--object-path",
                     "/com/ostrel/corvanesclient/window/1", "--method", "org.gtk.Actions.Activate", action, "[]", "{}"})
      .status.value_or(-1);
}

void quit_viewer(ViewerRun& viewer) {
  viewer.keep_call_log();
  EXPECT_EQ(run_to_end({"gapplication", "action", kAppId, "quit"}).status, 0);
  EXPECT_EQ(viewer->wait_for_exit(), 0);
}

}  // namespace corvanes::e2e::viewer
