// The streaming window on the dummy multi-monitor X server (tests/support/dummy-xorg, with its
// window manager): fullscreen on one monitor and back, the fullscreen header strip, the
// fullscreen controls for one to three monitors and an output turned off while fullscreen.
// Built into both window test binaries; the cases skip away from the rig.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/glib/ref.hpp"
#include "tests/support/dummy_monitors.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/tests/app/application_fixture.hpp"
#include "viewer/tests/dialogs/session_dialog_test.hpp"
#include "vyx-standin/control.h"

namespace viewer::window {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::arrange_monitors;
using corvanes::testing::run_until;

class WindowRig : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!corvanes::testing::on_dummy_xorg(&why)) GTEST_SKIP() << why;
    if (!viewer::testing::session_dialogs_ready(&why)) GTEST_SKIP() << why;
    SessionDialogTest::SetUp();
    app = viewer::testing::new_registered_application("com.ostrel.corvanesclient.window_rig_test");
    ASSERT_TRUE(app);
  }

  void TearDown() override {
    viewer::testing::end_application(app);
    client.reset();
    SessionDialogTest::TearDown();
  }

  VyxWindow* connected_window() {
    client = new_client(3);
    VyxWindow* window = app->create_window();
    window->connection_viewer()->set_client(client);
    window->update_actions();
    window->update_fullscreen_buttons();
    return window;
  }

  static GtkWidget* child(VyxWindow* window, const char* name) {
    return GTK_WIDGET(gtk_widget_get_template_child(GTK_WIDGET(window), vyx_window_get_type(), name));
  }

  static bool fullscreen(VyxWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN);
  }

  static bool enabled(VyxWindow* window, const char* action) {
    return g_action_group_get_action_enabled(G_ACTION_GROUP(window), action);
  }

  static void activate(VyxWindow* window, const char* action) {
    g_action_group_activate_action(G_ACTION_GROUP(window), action, nullptr);
  }

  // A crossing of the header strip at `y` (relative to the strip).
  static void cross(VyxWindow* window, GdkEventType type, double y) {
    GtkWidget* strip = child(window, "fullscreen_event_box");
    GdkEvent* event = gdk_event_new(type);
    event->crossing.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(strip)));
    event->crossing.y = y;
    event->crossing.mode = GDK_CROSSING_NORMAL;
    event->crossing.detail = GDK_NOTIFY_NONLINEAR;
    gboolean handled = FALSE;
    g_signal_emit_by_name(strip, type == GDK_ENTER_NOTIFY ? "enter-notify-event" : "leave-notify-event", event,
                          &handled);
    gdk_event_free(event);
  }

  static bool revealed(VyxWindow* window) {
    return gtk_revealer_get_reveal_child(GTK_REVEALER(child(window, "fullscreen_header_bar_revealer")));
  }

  glib::Ref<app::VyxApplication> app;
  std::optional<vyx::Client> client;
};

TEST_F(WindowRig, FullscreenAndLeaveChangeTheWindowsState) {
  ASSERT_EQ(arrange_monitors({{0, 0, 1280, 1024}}), "");
  VyxWindow* window = connected_window();
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  EXPECT_TRUE(enabled(window, "fullscreen-current-monitor"));
  activate(window, "fullscreen-current-monitor");
  ASSERT_TRUE(run_until([&] { return fullscreen(window) && enabled(window, "leave-fullscreen"); }));
  EXPECT_FALSE(enabled(window, "fullscreen-current-monitor"));
  EXPECT_TRUE(gtk_widget_get_visible(child(window, "fullscreen_event_box")));

  // The strip spans the monitor, one pixel high while collapsed.
  ASSERT_TRUE(run_until([&] {
    GtkAllocation strip;
    gtk_widget_get_allocation(child(window, "fullscreen_event_box"), &strip);
    return strip.width == 1280 && strip.y == 0;
  }));

  activate(window, "leave-fullscreen");
  ASSERT_TRUE(run_until([&] { return !fullscreen(window) && enabled(window, "fullscreen-current-monitor"); }));
  EXPECT_FALSE(enabled(window, "leave-fullscreen"));
  EXPECT_FALSE(gtk_widget_get_visible(child(window, "fullscreen_event_box")));
}

TEST_F(WindowRig, TheTopEdgeRevealsTheHeader) {
  ASSERT_EQ(arrange_monitors({{0, 0, 1280, 1024}}), "");
  VyxWindow* window = connected_window();
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  activate(window, "fullscreen-current-monitor");
  ASSERT_TRUE(
      run_until([&] { return fullscreen(window) && gtk_widget_get_mapped(child(window, "fullscreen_event_box")); }));
  EXPECT_FALSE(revealed(window));

  cross(window, GDK_ENTER_NOTIFY, 0);
  EXPECT_TRUE(revealed(window));
  cross(window, GDK_LEAVE_NOTIFY, 30);
  EXPECT_FALSE(revealed(window));

  // A leave just above the strip (the screen's edge) keeps it down; below -1 it goes.
  cross(window, GDK_ENTER_NOTIFY, 0);
  cross(window, GDK_LEAVE_NOTIFY, -0.5);
  EXPECT_TRUE(revealed(window));
  cross(window, GDK_LEAVE_NOTIFY, -1.0);
  EXPECT_TRUE(revealed(window));
  cross(window, GDK_LEAVE_NOTIFY, -1.5);
  EXPECT_FALSE(revealed(window));

  // An open menu keeps it down after the pointer left.
  cross(window, GDK_ENTER_NOTIFY, 0);
  GtkToggleButton* menu = GTK_TOGGLE_BUTTON(child(window, "fullscreen_main_menu_button"));
  gtk_toggle_button_set_active(menu, TRUE);
  cross(window, GDK_LEAVE_NOTIFY, 30);
  EXPECT_TRUE(revealed(window));
  gtk_toggle_button_set_active(menu, FALSE);
  EXPECT_FALSE(revealed(window));
}

TEST_F(WindowRig, TheControlsFitTheMonitorCount) {
  struct Case {
    std::vector<corvanes::testing::DummyMonitor> monitors;
    bool button;
    bool menu;
    bool selected;
  };
  const Case cases[] = {
      {{{0, 0, 1280, 1024}}, true, false, false},
      {{{0, 0, 1280, 1024}, {1280, 0, 1280, 1024}}, false, true, false},
      {{{0, 0, 1280, 1024}, {1280, 0, 1280, 1024}, {2560, 0, 1024, 768}}, false, true, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(arrange_monitors(c.monitors), "");
    VyxWindow* window = connected_window();
    EXPECT_EQ(gtk_widget_get_visible(child(window, "fullscreen_button")), c.button) << c.monitors.size();
    EXPECT_EQ(gtk_widget_get_visible(child(window, "fullscreen_menu_button")), c.menu) << c.monitors.size();
    if (c.menu) {
      EXPECT_EQ(gtk_widget_get_visible(child(window, "fullscreen_selected_monitors_model_button")), c.selected)
          << c.monitors.size();
    }
    EXPECT_EQ(enabled(window, "fullscreen-all-monitors"), c.monitors.size() > 1);
    set_status(*client, 5);
    window->update_fullscreen_buttons();
    EXPECT_FALSE(gtk_widget_get_visible(child(window, "fullscreen_button")));
    EXPECT_FALSE(gtk_widget_get_visible(child(window, "fullscreen_menu_button")));
    gtk_widget_destroy(GTK_WIDGET(window));
  }
}

TEST_F(WindowRig, AnOutputTurnedOffEndsFullscreenAndRefreshesTheControls) {
  ASSERT_EQ(arrange_monitors({{0, 0, 1280, 1024}, {1280, 0, 1280, 1024}}), "");
  VyxWindow* window = connected_window();
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  EXPECT_TRUE(gtk_widget_get_visible(child(window, "fullscreen_menu_button")));
  activate(window, "fullscreen-current-monitor");
  ASSERT_TRUE(run_until([&] { return fullscreen(window); }));

  ASSERT_EQ(arrange_monitors({{0, 0, 1280, 1024}}), "");
  ASSERT_TRUE(run_until([&] { return !fullscreen(window); }));
  EXPECT_TRUE(gtk_widget_get_visible(child(window, "fullscreen_button")));
  EXPECT_FALSE(gtk_widget_get_visible(child(window, "fullscreen_menu_button")));
  ASSERT_TRUE(run_until([&] { return enabled(window, "fullscreen-current-monitor"); }));
  EXPECT_FALSE(enabled(window, "fullscreen-all-monitors"));
  EXPECT_FALSE(enabled(window, "fullscreen-selected-monitors"));
}

}  // namespace
}  // namespace viewer::window
