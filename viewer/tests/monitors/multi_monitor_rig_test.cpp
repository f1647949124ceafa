// The multi-monitor module and the secondary windows on a real display: on the dummy
// multi-monitor X server (rig/dummy-xorg) the client layout, the topology and
// high-pixel-density support over the monitors GDK reports, a secondary window fullscreen on its
// monitor and the server's own monitors-changed; on any display the secondary window's capture
// protection following the session display, its disposal and its refusal to be built without a
// client. The cases under GDK_SCALE=2 (HighPixelDensityRig) run in a second registration of this
// binary with that environment, since GDK reads it once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <vyx/vyx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "tests/support/display_required.hpp"
#include "tests/support/dummy_monitors.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/standin.hpp"
#include "viewer/src/monitors/multi_monitor.hpp"
#include "viewer/src/monitors/vyx_secondary_window.hpp"
#include "viewer/tests/monitors/display_heads.hpp"
#include "viewer/tests/support/glib_log_capture.hpp"
#include "vyx-standin/control.h"
#include "vyx/client.hpp"
#include "vyx/display.hpp"

namespace viewer {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::arrange_monitors;
using corvanes::testing::DummyMonitor;
using corvanes::testing::kTwoMonitors;
using corvanes::testing::monitor_model;
using corvanes::testing::run_until;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::Head;
using testing::heads_of;
using testing::LogRecord;
using testing::rect;

constexpr const char* kAttach = "vyx_gtk_capture_protector_attach";
constexpr const char* kDetach = "vyx_gtk_capture_protector_detach";

// Worked out once per process, in the static's initialiser, with the log capture set up before the
// display is probed. Later tests reuse the answer.
bool gtk_ready() {
  static const bool ready = [] {
    testing::viewer_log();
    return corvanes::testing::display_unavailable().empty();
  }();
  return ready;
}

// GTK on the test's display, a reset SDK stand-in and a fresh log.
class OnDisplay : public corvanes::testing::StandinTest {
 protected:
  void SetUp() override {
    if (!gtk_ready()) CORVANES_REQUIRE_DISPLAY();
    StandinTest::SetUp();
    // Drops messages from earlier tests, so that a test can match the exact list of its own.
    testing::viewer_log().take();
    client_ = glib::new_object<VyxClient>(vyx_client_get_type());
  }
  void TearDown() override {
    // googletest runs TearDown even when SetUp was skipped. Without a display StandinTest::SetUp
    // never ran, so there is nothing to undo.
    if (!gtk_ready()) return;
    client_.reset();
    StandinTest::TearDown();
  }

  vyx::Client client() const { return vyx::Client(client_); }
  vyx::Display display() const { return client().display(); }
  // A live secondary window reacts to this call by itself; the tests notify separately just to
  // repeat a value that has not changed.
  void set_protect_captures(bool protect) const {
    vyx_standin_set(display().raw(), "protect-captures", protect ? TRUE : FALSE, nullptr);
  }
  // The display's capabilities, as the session would give them.
  std::optional<vyx::DisplayCaps> caps(std::uint32_t width, std::uint32_t height) const {
    vyx_standin_display_set_caps(display().raw(), TRUE, width, height);
    return display().caps();
  }

  glib::Ref<VyxClient> client_;
};

// The same on the dummy multi-monitor X server.
class OnRig : public OnDisplay {
 protected:
  void SetUp() override {
    OnDisplay::SetUp();
    // A skip in OnDisplay::SetUp returns from that function alone, so it has to be checked here
    // before going on.
    if (IsSkipped()) return;
    std::string reason;
    if (!corvanes::testing::on_dummy_xorg(&reason)) GTEST_SKIP() << reason;
  }
  void TearDown() override {
    // GTK keeps its own reference to a toplevel window, so dropping ours would leave it on the
    // screen for the next test. It is destroyed explicitly first, and the references go
    // afterwards.
    for (auto& window : windows_) gtk_widget_destroy(GTK_WIDGET(window.get()));
    windows_.clear();
    corvanes::testing::drain();
    OnDisplay::TearDown();
  }

  // Shows `window` and moves it to (x, y) in application pixels once the window manager has
  // mapped it (its own placement comes first), then waits until GDK sees it on `model`.
  static void show_on(GtkWidget* window, const char* model, int x, int y) {
    bool mapped = false;
    glib::connect(window, "map-event", window, [&mapped](GdkEvent*) {
      mapped = true;
      return false;
    });
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_widget_show(window);
    EXPECT_TRUE(run_until([&] { return mapped; })) << "the window was not mapped";
    gtk_window_move(GTK_WINDOW(window), x, y);
    // Waits on the monitor GDK reports instead of trusting the move, which the window manager
    // carries out later. A timeout is not fatal here, so the calling test runs on.
    EXPECT_TRUE(run_until([&] { return monitor_model(window) == model; }))
        << "the window is on '" << monitor_model(window) << "'";
  }

  // A plain window shown on `model` at (x, y).
  GtkWidget* window_on(const char* model, int x, int y) {
    auto window = glib::Ref<GtkWindow>::sink(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    // The fixture holds the reference and TearDown destroys the window, so the pointer returned to
    // the test is borrowed and must not be unreferenced.
    windows_.push_back(window);
    // Small enough to lie on one monitor: placed at (2100, 200) it ends at x 2420, well inside a
    // monitor covering 1920 to 3839.
    gtk_window_set_default_size(window.get(), 320, 200);
    show_on(GTK_WIDGET(window.get()), model, x, y);
    return GTK_WIDGET(window.get());
  }

  std::vector<glib::Ref<GtkWindow>> windows_;
};

// ---- the multi-monitor module on the rig ------------------------------------------------------

TEST_F(OnRig, TheWindowsMonitorIsPrimaryAndEveryMonitorIsAHead) {
  // The result is an error text, empty on success, so a failed arrangement prints its reason.
  ASSERT_EQ(arrange_monitors({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}), "");
  GtkWidget* window = window_on("DUMMY1", 2100, 200);
  // this-> is needed because the new variable hides the method of the same name from its own
  // initialiser on.
  const auto caps = this->caps(8192, 8192);
  EXPECT_THAT(heads_of(monitors::multi_monitor::client_display_layout(window, caps)),
              ElementsAre(Head{"DUMMY0", rect(0, 0, 1920, 1080), false, 96},
                          Head{"DUMMY1", rect(1920, 0, 1920, 1080), true, 96}));
  EXPECT_EQ(monitors::multi_monitor::monitor_topology(caps),
            (std::vector<vyx::Rect>{rect(0, 0, 1920, 1080), rect(1920, 0, 1920, 1080)}));
  EXPECT_TRUE(monitors::multi_monitor::supports_high_pixel_density(caps));
  // The monitors are at scale 1 and need no growth, yet without caps the answer is still no.
  EXPECT_FALSE(monitors::multi_monitor::supports_high_pixel_density(std::nullopt));
}

TEST_F(OnRig, AVerticalStackAndAGapKeepTheirGeometry) {
  struct Row {
    const char* name;
    std::vector<DummyMonitor> monitors;
    std::vector<vyx::Rect> rects;
  };
  // The gap row leaves 100 pixels between x 1920 and 2020. They must survive in both the layout
  // and the topology, which move the monitors as a group and do not pack them.
  const std::vector<Row> rows = {
      {"a vertical stack",
       {{0, 0, 1920, 1080}, {0, 1080, 1280, 1024}},
       {rect(0, 0, 1920, 1080), rect(0, 1080, 1280, 1024)}},
      {"a gap", {{0, 0, 1920, 1080}, {2020, 0, 1280, 1024}}, {rect(0, 0, 1920, 1080), rect(2020, 0, 1280, 1024)}},
  };
  const auto caps = this->caps(8192, 8192);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(arrange_monitors(row.monitors), "");
    // The window goes back to DUMMY0 for each row, so the first head is the primary in both. The
    // windows of earlier rows stay until TearDown.
    GtkWidget* window = window_on("DUMMY0", 100, 100);
    EXPECT_THAT(heads_of(monitors::multi_monitor::client_display_layout(window, caps)),
                ElementsAre(Head{"DUMMY0", row.rects[0], true, 96}, Head{"DUMMY1", row.rects[1], false, 96}));
    EXPECT_EQ(monitors::multi_monitor::monitor_topology(caps), row.rects);
  }
}

// GDK uses -1 for a screen whose resolution has not been set, and the layout turns that into 0, as
// in the -1.0 row of the core test. The 96 used for a missing screen does not apply, since this
// screen exists.
TEST_F(OnRig, AScreenWithoutAResolutionGivesDpiZero) {
  ASSERT_EQ(arrange_monitors(kTwoMonitors), "");
  GtkWidget* window = window_on("DUMMY0", 100, 100);
  GdkScreen* screen = gdk_screen_get_default();
  const double resolution = gdk_screen_get_resolution(screen);
  gdk_screen_set_resolution(screen, -1);
  const std::vector<Head> heads = heads_of(monitors::multi_monitor::client_display_layout(window, caps(8192, 8192)));
  // Put back before the first assertion: the screen is shared by the whole process, and a fatal
  // failure would otherwise leave -1 behind for later tests.
  gdk_screen_set_resolution(screen, resolution);
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].dpi, 0u);
  EXPECT_EQ(heads[1].dpi, 0u);
}

// The label has no parent window, so no monitor can be found for it, although the display has one
// and the caps are ample.
TEST_F(OnRig, NoLayoutForAWidgetWithoutAWindow) {
  ASSERT_EQ(arrange_monitors({{0, 0, 1920, 1080}}), "");
  auto unrealized = glib::Ref<GtkWidget>::sink(gtk_label_new("not shown"));
  EXPECT_FALSE(monitors::multi_monitor::client_display_layout(unrealized.get(), caps(8192, 8192)));
}

TEST_F(OnRig, TurningAnOutputOffChangesGdksMonitors) {
  ASSERT_EQ(arrange_monitors({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}), "");
  int changes = 0;
  auto screen = glib::Ref<GdkScreen>::retain(gdk_screen_get_default());
  auto receiver = glib::adopt_ref(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  // Connected after the first arrangement has returned, since the signal of interest is the one
  // for the output going off.
  glib::connect(screen, "monitors-changed", receiver, [&changes] { ++changes; });
  ASSERT_EQ(arrange_monitors({{0, 0, 1920, 1080}}), "");
  // Waits for at least one signal instead of exactly one, so the test does not depend on how many
  // a single change brings.
  EXPECT_TRUE(run_until([&] { return changes > 0; }));
  EXPECT_EQ(gdk_display_get_n_monitors(gdk_display_get_default()), 1);
}

// Follows a topology rect to its use: the rect gives the window its size at creation and then the
// position it is moved to before going fullscreen.
TEST_F(OnRig, ASecondaryWindowFullscreenAtItsTopologyRectCoversThatMonitor) {
  ASSERT_EQ(arrange_monitors(kTwoMonitors), "");
  const auto rects = monitors::multi_monitor::monitor_topology(caps(8192, 8192));
  ASSERT_TRUE(rects);
  ASSERT_EQ(rects->size(), 2u);
  const vyx::Rect head = (*rects)[1];
  // Checked before use, because the condition further down repeats these numbers as constants.
  EXPECT_EQ(head, rect(1920, 0, 1280, 1024));

  auto window = monitors::VyxSecondaryWindow::create("Session", head, client());
  windows_.push_back(window.cast<GtkWindow>());
  GtkWidget* widget = GTK_WIDGET(window.get());
  // Has to come before fullscreen, which takes the monitor the window is on at that moment.
  // Without the move the window could cover DUMMY0.
  show_on(widget, "DUMMY1", head.x, head.y);
  gtk_window_fullscreen(GTK_WINDOW(widget));
  // Polled by run_until. The fullscreen state and the new geometry can arrive at different times,
  // so it asks for both, and it answers false while the widget has no GdkWindow yet.
  auto covers = [&] {
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window || !(gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN)) return false;
    int x = 0, y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    return x == 1920 && y == 0 && gdk_window_get_width(gdk_window) == 1280 && gdk_window_get_height(gdk_window) == 1024;
  };
  EXPECT_TRUE(run_until(covers));
  EXPECT_EQ(monitor_model(widget), "DUMMY1");
}

// ---- high pixel density (GDK_SCALE=2) ----------------------------------------------------------

class HighPixelDensityRig : public OnRig {
 protected:
  void SetUp() override {
    OnRig::SetUp();
    if (IsSkipped()) return;
    // GDK_SCALE applies to the whole display, so the first monitor is enough to tell which
    // registration is running. The check needs a display with a monitor, which is why it follows
    // the skip check.
    if (gdk_monitor_get_scale_factor(gdk_display_get_monitor(gdk_display_get_default(), 0)) != 2)
      GTEST_SKIP() << "needs GDK_SCALE=2 (the binary's second registration)";
  }
};

// The server is arranged in device pixels while GDK reports half of them: each 1920x1080 output
// appears as 960x540. Normalising doubles that again and pushes the second monitor from x 960 to
// 1920, so the layout matches the server while the topology keeps the 960x540 rects.
TEST_F(HighPixelDensityRig, WithRoomInTheCapsTheLayoutIsInDevicePixels) {
  ASSERT_EQ(arrange_monitors({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}), "");
  // In application pixels DUMMY1 starts at x 960, so 1060 lies 100 pixels inside it. The 2100 used
  // at scale 1 would be off the screen here.
  GtkWidget* window = window_on("DUMMY1", 1060, 100);
  const auto caps = this->caps(8192, 8192);
  EXPECT_TRUE(monitors::multi_monitor::supports_high_pixel_density(caps));
  EXPECT_THAT(heads_of(monitors::multi_monitor::client_display_layout(window, caps)),
              ElementsAre(Head{"DUMMY0", rect(0, 0, 1920, 1080), false, 96},
                          Head{"DUMMY1", rect(1920, 0, 1920, 1080), true, 96}));
  EXPECT_EQ(monitors::multi_monitor::monitor_topology(caps),
            (std::vector<vyx::Rect>{rect(0, 0, 960, 540), rect(960, 0, 960, 540)}));
}

TEST_F(HighPixelDensityRig, CapsTooSmallKeepApplicationPixels) {
  ASSERT_EQ(arrange_monitors({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}), "");
  GtkWidget* window = window_on("DUMMY1", 1060, 100);
  // One pixel short of the 1920 that a 960 wide monitor needs at scale 2, so the layout falls back
  // to application pixels.
  const auto caps = this->caps(1919, 8192);
  EXPECT_FALSE(monitors::multi_monitor::supports_high_pixel_density(caps));
  EXPECT_THAT(
      heads_of(monitors::multi_monitor::client_display_layout(window, caps)),
      ElementsAre(Head{"DUMMY0", rect(0, 0, 960, 540), false, 96}, Head{"DUMMY1", rect(960, 0, 960, 540), true, 96}));
  // The exact fit passes, 2 x 960 by 2 x 540. The call also replaces the caps set on the display
  // above.
  EXPECT_TRUE(monitors::multi_monitor::supports_high_pixel_density(this->caps(1920, 1080)));
}

// ---- secondary windows -------------------------------------------------------------------------

using SecondaryWindow = OnDisplay;

// A null title leaves the title unset instead of empty. The size of the rect becomes the default
// size; its position is left to the caller, as the fullscreen test on the rig does with a move.
TEST_F(SecondaryWindow, IsBuiltUntitledWithItsSizeAndLogsItsLife) {
  auto window = monitors::VyxSecondaryWindow::create(nullptr, rect(1920, 0, 1280, 1024), client());
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(window.get())), nullptr);
  gint width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window.get()), &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 1024);
  EXPECT_EQ(gtk_window_get_application(GTK_WINDOW(window.get())), nullptr);
  EXPECT_THAT(testing::viewer_log().take("VYX:viewer"),
              ElementsAre(LogRecord{"VYX:viewer", G_LOG_LEVEL_DEBUG, "viewer::secondary_window::imp",
                                    "Constructed secondary window"}));
  // Destroying disposes the window at once, although the test still holds a reference. The take
  // above removed the construction message, and Contains lets other messages stand beside the one
  // expected.
  gtk_widget_destroy(GTK_WIDGET(window.get()));
  EXPECT_THAT(testing::viewer_log().take("VYX:viewer"),
              Contains(LogRecord{"VYX:viewer", G_LOG_LEVEL_DEBUG, "viewer::secondary_window::imp",
                                 "Disposing secondary window"}));
}

// The property is already true when the window is created, so no change signal will follow. The
// constructor has to read the current value itself, or the window could appear unprotected until
// the next change.
TEST_F(SecondaryWindow, IsProtectedBeforeItIsShownWhenTheDisplayAlreadyProtects) {
  set_protect_captures(true);
  auto window = monitors::VyxSecondaryWindow::create("Session", rect(0, 0, 800, 600), client());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window.get())));
  EXPECT_TRUE(vyx_standin_is_capture_protected(GTK_WIDGET(window.get())));
  EXPECT_EQ(vyx_standin_count_calls(kAttach), 1u);
  gtk_widget_destroy(GTK_WIDGET(window.get()));
}

// Attach and detach follow changes of state, not notifications. The counts add up over the test:
// switching on again after the detach brings the attach count to 2.
TEST_F(SecondaryWindow, AttachesAndDetachesOncePerChange) {
  auto window = monitors::VyxSecondaryWindow::create("Session", rect(0, 0, 800, 600), client());
  GtkWidget* widget = GTK_WIDGET(window.get());
  EXPECT_FALSE(vyx_standin_is_capture_protected(widget));
  EXPECT_EQ(vyx_standin_count_calls(kAttach), 0u);

  set_protect_captures(true);
  // A second notification with the same value. A handler that attached on each one would bring the
  // count to 2.
  vyx_standin_notify(display().raw(), "protect-captures");  // true again
  EXPECT_TRUE(vyx_standin_is_capture_protected(widget));
  EXPECT_EQ(vyx_standin_count_calls(kAttach), 1u);

  set_protect_captures(false);
  vyx_standin_notify(display().raw(), "protect-captures");  // false again
  EXPECT_FALSE(vyx_standin_is_capture_protected(widget));
  EXPECT_EQ(vyx_standin_count_calls(kDetach), 1u);

  set_protect_captures(true);
  EXPECT_TRUE(vyx_standin_is_capture_protected(widget));
  EXPECT_EQ(vyx_standin_count_calls(kAttach), 2u);
  gtk_widget_destroy(widget);
}

TEST_F(SecondaryWindow, DisposalDisconnectsFromTheDisplay) {
  auto window = monitors::VyxSecondaryWindow::create("Session", rect(0, 0, 800, 600), client());
  GtkWidget* widget = GTK_WIDGET(window.get());
  // notify belongs to GObject itself, so it is looked up there. The quark narrows the question to
  // handlers for protect-captures, leaving other notify handlers on the display out of it.
  const guint notify = g_signal_lookup("notify", G_TYPE_OBJECT);
  // Checked while the window is alive, so that the same question answered with false after the
  // destroy shows a disconnect and not a handler that was never there.
  EXPECT_TRUE(
      g_signal_has_handler_pending(display().raw(), notify, g_quark_from_static_string("protect-captures"), FALSE));
  gtk_widget_destroy(widget);  // disposes; the test still holds the window
  EXPECT_FALSE(
      g_signal_has_handler_pending(display().raw(), notify, g_quark_from_static_string("protect-captures"), FALSE));
  // With the handler gone this change must not reach the disposed window, so the attach count
  // stays at 0.
  set_protect_captures(true);
  EXPECT_EQ(vyx_standin_count_calls(kAttach), 0u);
  EXPECT_FALSE(vyx_standin_is_capture_protected(widget));
}

TEST_F(SecondaryWindow, IsDetachedWhenDisposedWhileProtected) {
  set_protect_captures(true);
  auto window = monitors::VyxSecondaryWindow::create("Session", rect(0, 0, 800, 600), client());
  GtkWidget* widget = GTK_WIDGET(window.get());
  ASSERT_TRUE(vyx_standin_is_capture_protected(widget));
  // Disposal has to detach by itself, since protect-captures is still true and no change will come
  // to trigger it.
  gtk_widget_destroy(widget);
  EXPECT_FALSE(vyx_standin_is_capture_protected(widget));
  EXPECT_EQ(vyx_standin_count_calls(kDetach), 1u);
  // GObject runs dispose again when the last reference goes, after gtk_widget_destroy has already
  // run it once. The detach must therefore happen on the first run and be skipped on the second.
  window.reset();
  EXPECT_EQ(vyx_standin_count_calls(kDetach), 1u) << "detached once";
}

TEST_F(SecondaryWindow, CannotBeBuiltWithoutAClient) {
  // This style starts the binary anew for the child instead of continuing after a bare fork, so
  // the child opens its own X connection and does not share the parent's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // g_object_new goes round VyxSecondaryWindow::create, which takes the client as an argument. The
  // process must end with this message on stderr instead of giving a window without a client.
  EXPECT_DEATH(g_object_new(monitors::vyx_secondary_window_get_type(), nullptr), "client not set");
}

}  // namespace
}  // namespace viewer
