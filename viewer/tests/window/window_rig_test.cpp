// The streaming window on the dummy multi-monitor X server (rig/dummy-xorg, with its
// window manager): fullscreen on one monitor and back, the fullscreen header strip (kept down by
// an open menu, popover or volume slider), the fullscreen controls for one to three monitors, an
// output turned off while fullscreen, and a session across two monitors: leaving fullscreen and
// the preferences offered.
// Built into both window test binaries; the cases skip away from the rig.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/dummy_monitors.hpp"
#include "viewer/src/connection/vyx_connection_viewer_private.hpp"
#include "viewer/src/dialogs/vyx_preferences_dialog.hpp"
#include "viewer/src/monitors/multi_monitor.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/tests/support/application_fixture.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx-standin/control.h"

namespace viewer::window {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::arrange_monitors;
using corvanes::testing::run_until;
using viewer::testing::toplevels_of_type;

class WindowRig : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!corvanes::testing::on_dummy_xorg(&why)) GTEST_SKIP() << why;
    VIEWER_REQUIRE_SESSION_DIALOGS();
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

  // Out of fullscreen as the window itself has heard it. GDK's state changes as soon as GDK
  // reads the window manager's change, while the window hears of it (and enables its fullscreen
  // actions again) only when the queued state event is delivered, one or more main-loop turns
  // later: a fullscreen action activated in between is disabled, and does nothing.
  static bool windowed(VyxWindow* window) {
    return !fullscreen(window) && enabled(window, "fullscreen-current-monitor");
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

  // The window's session across all local monitors, as going fullscreen on all of them leaves
  // it: the window fullscreen, the viewer in multi-monitor mode with the server's layout already
  // matching, so that each further head has its own fullscreen secondary window.
  static void across_monitors(VyxWindow* window, std::size_t secondaries) {
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    activate(window, "fullscreen-current-monitor");
    ASSERT_TRUE(run_until([&] { return fullscreen(window); }));
    connection::VyxConnectionViewer* viewer = window->connection_viewer();
    auto local = monitors::multi_monitor::client_display_layout(GTK_WIDGET(window), std::nullopt);
    ASSERT_TRUE(local);
    vyx::Display display = viewer->client()->display();
    vyx_standin_set(display.raw(), "layout", monitors::multi_monitor::adjust_layout(*local).raw(), nullptr);
    viewer->set_requests_layout(false);
    viewer->set_multi_monitor_layout(*local);
    ASSERT_TRUE(viewer->multi_monitor());
    ASSERT_TRUE(run_until([&] {
      const auto& windows = connection::detail::priv(viewer).secondary_windows;
      if (windows.size() != secondaries) return false;
      for (const auto& w : windows) {
        GdkWindow* gdk = gtk_widget_get_window(w.get());
        if (!gdk || !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) return false;
      }
      return true;
    }));
    window->update_actions();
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

// The notification and collaborator popovers and the volume slider keep the header down as the
// main menu does; it slides up when the last of them closes with the pointer away.
TEST_F(WindowRig, AnOpenPopoverOrTheVolumeSliderKeepsTheHeaderDown) {
  ASSERT_EQ(arrange_monitors({{0, 0, 1280, 1024}}), "");
  VyxWindow* window = connected_window();
  // The session shows all three: a notification, a collaborator, playback.
  vyx_standin_set(client->notification_store().raw(), "num-items", 1u, nullptr);
  vyx_standin_set(client->collaboration().raw(), "has-collaborators", TRUE, nullptr);
  vyx_standin_set(client->audio().raw(), "playback-status", 2, nullptr);
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  activate(window, "fullscreen-current-monitor");
  ASSERT_TRUE(
      run_until([&] { return fullscreen(window) && gtk_widget_get_mapped(child(window, "fullscreen_event_box")); }));
  GtkWidget* volume = child(window, "fullscreen_volume_button");
  GtkWidget* slider = gtk_scale_button_get_popup(GTK_SCALE_BUTTON(volume));
  ASSERT_NE(slider, nullptr);
  auto toggle = [&](const char* name) {
    return [window, name](bool open) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(child(window, name)), open); };
  };
  struct Opener {
    const char* what;
    std::function<void(bool)> set_open;
  };
  const Opener openers[] = {
      {"notifications", toggle("fullscreen_notifications_button")},
      {"collaborators", toggle("fullscreen_collaborator_button")},
      {"volume slider", [volume](bool open) { g_signal_emit_by_name(volume, open ? "popup" : "popdown"); }},
  };
  for (const Opener& opener : openers) {
    SCOPED_TRACE(opener.what);
    cross(window, GDK_ENTER_NOTIFY, 0);
    ASSERT_TRUE(revealed(window));
    opener.set_open(true);
    cross(window, GDK_LEAVE_NOTIFY, 30);
    EXPECT_TRUE(revealed(window));
    // The pointer comes back and leaves again while it is open.
    cross(window, GDK_ENTER_NOTIFY, 0);
    cross(window, GDK_LEAVE_NOTIFY, 30);
    EXPECT_TRUE(revealed(window));
    opener.set_open(false);
    // The slider hides once its closing transition has run.
    EXPECT_TRUE(run_until([&] { return !revealed(window); }));
    EXPECT_FALSE(gtk_widget_get_visible(slider));
  }
}

// The real pointer moved by the X server (crossings as the server sends them): into the top row
// of the primary monitor's strip, then along the top edge onto the next monitor. The leave keeps
// the pointer's row (0, the screen's edge), yet the pointer is on another monitor: the strip
// slides up, and is collapsed at the next fullscreen too.
TEST_F(WindowRig, ThePointerGoingAlongTheTopEdgeOntoAnotherMonitorHidesTheHeader) {
  ASSERT_EQ(arrange_monitors(corvanes::testing::kTwoMonitors), "");
  VyxWindow* window = connected_window();
  ASSERT_NO_FATAL_FAILURE(across_monitors(window, 1));
  GtkWidget* strip = child(window, "fullscreen_event_box");
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(strip); }));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* own = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(window)));
  ASSERT_NE(own, nullptr);
  GdkRectangle here;
  gdk_monitor_get_geometry(own, &here);
  std::optional<GdkRectangle> there;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == own) continue;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    if (geometry.y == here.y) there = geometry;
  }
  ASSERT_TRUE(there) << "no other monitor with the same top edge";
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkScreen* screen = gdk_display_get_default_screen(display);
  // Away from the strip first. The pointer is wherever the earlier cases left it, often on the
  // screen's top edge (this case ends there, and a smaller layout keeps it on the edge), where the
  // strip comes up under it and reveals. That leave is the test's own: the counting starts only
  // once the server has the pointer away and the strip has heard of it.
  const int away_x = here.x + here.width / 2;
  const int away_y = here.y + here.height / 2;
  gdk_device_warp(pointer, screen, away_x, away_y);
  ASSERT_TRUE(run_until([&] {
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return x == away_x && y == away_y && !revealed(window);
  }));
  corvanes::testing::drain();
  int enters = 0;
  int leaves = 0;
  const gulong enter_id = g_signal_connect_swapped(strip, "enter-notify-event", G_CALLBACK(+[](int* n) {
                                                     ++*n;
                                                     return FALSE;
                                                   }),
                                                   &enters);
  const gulong leave_id = g_signal_connect_swapped(strip, "leave-notify-event", G_CALLBACK(+[](int* n) {
                                                     ++*n;
                                                     return FALSE;
                                                   }),
                                                   &leaves);
  // Into the strip's top row.
  gdk_device_warp(pointer, screen, away_x, here.y);
  ASSERT_TRUE(run_until([&] { return enters > 0 && revealed(window); }));
  EXPECT_EQ(leaves, 0);

  // Along the top edge onto the other monitor.
  const int leaves_before = leaves;
  gdk_device_warp(pointer, screen, there->x + there->width / 2, there->y);
  ASSERT_TRUE(run_until([&] { return leaves > leaves_before; }));
  corvanes::testing::drain();
  EXPECT_FALSE(revealed(window)) << "the strip stays down over the remote desktop";

  // Collapsed at the next fullscreen.
  activate(window, "leave-fullscreen");
  ASSERT_TRUE(run_until([&] { return windowed(window); }));
  activate(window, "fullscreen-current-monitor");
  ASSERT_TRUE(run_until([&] { return fullscreen(window) && gtk_widget_get_mapped(strip); }));
  EXPECT_FALSE(revealed(window));
  g_signal_handler_disconnect(strip, enter_id);
  g_signal_handler_disconnect(strip, leave_id);
}

// A pointer still in the strip when the window leaves fullscreen (no leave reached it) does not
// keep the strip down at the next fullscreen; a leave at the screen's own top edge still does.
TEST_F(WindowRig, TheStripStartsCollapsedAtEveryFullscreen) {
  ASSERT_EQ(arrange_monitors({{0, 0, 1280, 1024}}), "");
  VyxWindow* window = connected_window();
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  activate(window, "fullscreen-current-monitor");
  ASSERT_TRUE(
      run_until([&] { return fullscreen(window) && gtk_widget_get_mapped(child(window, "fullscreen_event_box")); }));
  cross(window, GDK_ENTER_NOTIFY, 0);
  cross(window, GDK_LEAVE_NOTIFY, 0);
  ASSERT_TRUE(revealed(window)) << "a leave at the screen's top edge keeps it down";
  activate(window, "leave-fullscreen");
  ASSERT_TRUE(run_until([&] { return windowed(window); }));
  activate(window, "fullscreen-current-monitor");
  ASSERT_TRUE(
      run_until([&] { return fullscreen(window) && gtk_widget_get_mapped(child(window, "fullscreen_event_box")); }));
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

TEST_F(WindowRig, LeavingFullscreenAcrossMonitorsReturnsToOneWindowAndAsksForALayout) {
  ASSERT_EQ(arrange_monitors({{0, 0, 1280, 1024}, {1280, 0, 1280, 1024}}), "");
  VyxWindow* window = connected_window();
  ASSERT_NO_FATAL_FAILURE(across_monitors(window, 1));
  connection::VyxConnectionViewer* viewer = window->connection_viewer();
  ASSERT_FALSE(viewer->requests_layout());
  ASSERT_TRUE(enabled(window, "leave-fullscreen"));
  glib::WeakRef<GtkWidget> secondary(connection::detail::priv(viewer).secondary_windows[0].get());
  log().take();

  activate(window, "leave-fullscreen");
  ASSERT_TRUE(run_until([&] { return !fullscreen(window); }));
  EXPECT_TRUE(log().find("VYX:viewer", "Switching to windowed mode due to monitor changed event").has_value());
  EXPECT_TRUE(viewer->requests_layout());
  EXPECT_FALSE(viewer->multi_monitor());
  EXPECT_TRUE(connection::detail::priv(viewer).secondary_windows.empty());
  EXPECT_TRUE(run_until([&] { return !secondary.lock(); }));
  EXPECT_FALSE(enabled(window, "leave-fullscreen"));
  EXPECT_TRUE(enabled(window, "fullscreen-current-monitor"));
}

TEST_F(WindowRig, PreferencesAcrossTwoMonitorsOfferNoFixedResolution) {
  ASSERT_EQ(arrange_monitors({{0, 0, 1280, 1024}, {1280, 0, 1280, 1024}}), "");
  VyxWindow* window = connected_window();
  ASSERT_NO_FATAL_FAILURE(across_monitors(window, 1));
  activate(window, "preferences-dialog");
  auto dialogs = toplevels_of_type(dialogs::vyx_preferences_dialog_get_type());
  ASSERT_EQ(dialogs.size(), 1u);
  GtkWidget* dialog = GTK_WIDGET(dialogs[0]);
  auto part = [&](const char* name) {
    return GTK_WIDGET(gtk_widget_get_template_child(dialog, dialogs::vyx_preferences_dialog_get_type(), name));
  };
  EXPECT_TRUE(gtk_widget_get_visible(dialog));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window));

  // The radios below the separator are the fixed resolutions: all hidden, as the separator.
  EXPECT_FALSE(gtk_widget_get_visible(part("resolution_separator")));
  GList* children = gtk_container_get_children(GTK_CONTAINER(part("resolution_box")));
  int fixed = 0;
  bool below = false;
  for (GList* l = children; l; l = l->next) {
    if (l->data == part("resolution_separator")) {
      below = true;
    } else if (below) {
      ++fixed;
      EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(l->data))) << gtk_button_get_label(GTK_BUTTON(l->data));
    }
  }
  g_list_free(children);
  EXPECT_GT(fixed, 0);

  // The current layout shows both heads, and stays chosen.
  GtkWidget* current = part("current_resolution_radio_button");
  EXPECT_TRUE(gtk_widget_get_visible(current));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(current)),
               "2560×1024 - Current\n\n1280×1024 @0,0 - Display 1\n1280×1024 @1280,0 - Display 2");
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(current)));
}

}  // namespace
}  // namespace viewer::window
