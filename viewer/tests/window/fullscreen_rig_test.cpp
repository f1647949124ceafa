// The streaming window fullscreen across monitors on the dummy multi-monitor X server
// (rig/dummy-xorg, with its window manager) against the SDK stand-in: across all
// monitors and back out by every way (an output turned off, the leave button, the server sending
// another layout, a secondary window leaving fullscreen), each back to the configured resolution,
// the client detached across monitors (the mode left before the window hears, and no further
// display change), fullscreen asked for by the connection configuration (on
// the window's monitor, or on all monitors from the session's first layout), the monitor
// selection dialog driven through its tiles (also with its saved choice read-only in a locked
// keyfile store), a one-head layout, the preferences dialog following the display, and under
// GDK_SCALE=2 (FullscreenScaleRig, the binary's second registration) the window's place and the
// high-pixel-density notice. The cases skip away from the rig.
#include <gdk-pixbuf/gdk-pixbuf.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/dummy_monitors.hpp"
#include "tests/support/temp_folder.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/connection/vyx_connection_viewer_private.hpp"
#include "viewer/src/dialogs/vyx_preferences_dialog.hpp"
#include "viewer/src/monitors/vyx_monitor_bin.hpp"
#include "viewer/src/window/vyx_monitor_selection_dialog.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/src/window/vyx_window_private.hpp"
#include "viewer/tests/support/accessible_buttons.hpp"
#include "viewer/tests/support/application_fixture.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx-standin/control.h"
#include "vyx/notification.hpp"

namespace viewer::window {
namespace {
namespace fullscreen_rig_test {

namespace glib = corvanes::glib;
using corvanes::testing::arrange_monitors;
using corvanes::testing::drain;
using corvanes::testing::DummyMonitor;
using corvanes::testing::kThreeMonitors;
using corvanes::testing::kTwoMonitors;
using corvanes::testing::monitor_model;
using corvanes::testing::run_until;
using ::testing::Contains;
using ::testing::ElementsAre;
using viewer::testing::text_of;

constexpr const char kRequest[] = "vyx_display_request_layout";
constexpr const char kSwitching[] = "Switching to windowed mode due to monitor changed event";
constexpr const char kLatestMonitors[] = "com.ostrel.corvanesclient.vyx.state.latest-monitors";

bool fullscreen(GtkWidget* widget) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN);
}

// The layout argument of the last layout request, as the stand-in describes it.
std::string last_request() {
  VyxStandinCall* call = vyx_standin_get_last_call(kRequest);
  if (!call) return "none";
  const char* layout = vyx_standin_call_get_argument(call, "layout");
  std::string text = layout ? layout : "";
  vyx_standin_call_unref(call);
  return text;
}

class FullscreenRig : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!corvanes::testing::on_dummy_xorg(&why)) GTEST_SKIP() << why;
    VIEWER_REQUIRE_SESSION_DIALOGS();
    SessionDialogTest::SetUp();
    app = viewer::testing::new_registered_application("com.ostrel.corvanesclient.fullscreen_rig_test");
    ASSERT_TRUE(app);
    monitor_settings = glib::open_settings("com.ostrel.corvanesclient.vyx.state.latest-monitors");
    g_settings_reset(monitor_settings.get(), "layout");
    g_settings_reset(monitor_settings.get(), "selection");
    connection_settings = glib::open_settings("com.ostrel.corvanesclient.vyx.state.connection");
  }

  void TearDown() override {
    if (window) gtk_widget_destroy(GTK_WIDGET(window));
    window = nullptr;
    viewer::testing::end_application(app);
    client.reset();
    monitor_settings.reset();
    if (connection_settings) g_settings_reset(connection_settings.get(), "resolution");
    connection_settings.reset();
    SessionDialogTest::TearDown();
  }

  // The monitors as given and a window with a connected client, shown at (x, y) on `model`.
  void start(const std::vector<DummyMonitor>& monitors, const char* model = "DUMMY0", int x = 100, int y = 100,
             bool high_pixel_density = false) {
    ASSERT_EQ(arrange_monitors(monitors), "");
    if (window) gtk_widget_destroy(GTK_WIDGET(window));
    client = new_client(3);
    // The session shows one head of its own.
    vyx_standin_set(
        client->display().raw(), "layout",
        vyx::DisplayLayout::new_({vyx::DisplayHead::new_("primary", vyx::Rect{0, 0, 640, 480}, true, 96)}).raw(),
        nullptr);
    window = app->create_window();
    viewer()->set_high_pixel_density(high_pixel_density);
    viewer()->set_client(client);
    window->update_actions();
    window->update_fullscreen_buttons();
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    gtk_window_move(GTK_WINDOW(window), x, y);
    ASSERT_TRUE(run_until([&] { return monitor_model(GTK_WIDGET(window)) == model; }));
    // The window manager has taken the window on: it gave it the focus.
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
    drain();
    vyx_standin_clear_calls();
    log().take();
  }

  connection::VyxConnectionViewer* viewer() const { return window->connection_viewer(); }
  const std::vector<glib::Ref<GtkWidget>>& secondary_windows() const {
    return connection::detail::priv(viewer()).secondary_windows;
  }

  // The fullscreen header bar's button that names win.leave-fullscreen.
  GtkWidget* leave_button() {
    GtkWidget* bar =
        GTK_WIDGET(gtk_widget_get_template_child(GTK_WIDGET(window), vyx_window_get_type(), "fullscreen_header_bar"));
    GtkWidget* found = nullptr;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
      if (GTK_IS_ACTIONABLE(widget)) {
        const char* name = gtk_actionable_get_action_name(GTK_ACTIONABLE(widget));
        if (name && std::string(name) == "win.leave-fullscreen") found = widget;
      }
      if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* l = children; l; l = l->next) walk(GTK_WIDGET(l->data));
        g_list_free(children);
      }
    };
    if (bar) walk(bar);
    return found;
  }

  void activate(const char* action) { g_action_group_activate_action(G_ACTION_GROUP(window), action, nullptr); }

  // Fullscreen on `main`, with one fullscreen secondary window on each of `others`.
  ::testing::AssertionResult across(const std::string& main, const std::vector<std::string>& others) {
    if (reached_across(main, others)) return ::testing::AssertionSuccess();
    std::string state = std::string("fullscreen ") + (fullscreen(GTK_WIDGET(window)) ? "yes" : "no") + " on " +
                        monitor_model(GTK_WIDGET(window)) + ", secondary";
    for (const auto& w : secondary_windows())
      state += std::string(" ") + monitor_model(w.get()) + (fullscreen(w.get()) ? "(fullscreen)" : "");
    state += ", multi-monitor " + std::to_string(viewer()->multi_monitor()) + ", needs layout " +
             std::to_string(connection::detail::priv(viewer()).needs_layout) + ", request " + last_request();
    for (const auto& record : log().take()) state += "\n  log: " + record.message;
    return ::testing::AssertionFailure() << state;
  }
  bool reached_across(const std::string& main, const std::vector<std::string>& others) {
    return run_until([&] {
      if (!fullscreen(GTK_WIDGET(window)) || monitor_model(GTK_WIDGET(window)) != main) return false;
      const auto& windows = secondary_windows();
      if (windows.size() != others.size()) return false;
      for (std::size_t i = 0; i < windows.size(); ++i) {
        if (!fullscreen(windows[i].get()) || monitor_model(windows[i].get()) != others[i]) return false;
      }
      return true;
    });
  }

  // Back in a single window, asking for layouts again.
  void expect_windowed() {
    ASSERT_TRUE(run_until([&] { return !fullscreen(GTK_WIDGET(window)) && secondary_windows().empty(); }));
    EXPECT_FALSE(viewer()->multi_monitor());
    EXPECT_TRUE(viewer()->requests_layout());
  }

  VyxMonitorSelectionDialog* open_selection() {
    activate("fullscreen-selected-monitors");
    return reinterpret_cast<VyxMonitorSelectionDialog*>(window->monitor_selection_dialog());
  }

  static std::vector<monitors::VyxMonitorBin*> tiles(VyxMonitorSelectionDialog* dialog) {
    std::vector<monitors::VyxMonitorBin*> out;
    for (GtkWidget* tile : dialog->tiles()) out.push_back(reinterpret_cast<monitors::VyxMonitorBin*>(tile));
    return out;
  }
  // "1+ 2- 3+": each tile's id, then + when it can be toggled, - when not; * marks an active one.
  static std::string tile_states(VyxMonitorSelectionDialog* dialog) {
    std::string out;
    for (auto* tile : tiles(dialog)) {
      if (!out.empty()) out += ' ';
      out += std::to_string(tile->id());
      if (gtk_toggle_button_get_active(tile->button())) out += '*';
      out += gtk_widget_get_sensitive(GTK_WIDGET(tile)) ? '+' : '-';
    }
    return out;
  }
  static bool apply_sensitive(VyxMonitorSelectionDialog* dialog) {
    GtkWidget* apply = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_APPLY);
    return apply && gtk_widget_get_sensitive(apply);
  }
  // A click on tile `id`'s button, as a user makes it.
  static void click(VyxMonitorSelectionDialog* dialog, std::uint32_t id) {
    for (auto* tile : tiles(dialog)) {
      if (tile->id() == id) gtk_button_clicked(GTK_BUTTON(tile->button()));
    }
  }

  std::string setting(const char* key) { return glib::string_setting(monitor_settings.get(), key); }

  glib::Ref<app::VyxApplication> app;
  std::optional<vyx::Client> client;
  VyxWindow* window = nullptr;
  glib::Ref<GSettings> monitor_settings;
  glib::Ref<GSettings> connection_settings;
};

// The layout the viewer asks for in one window without adaptive resolution (the stand-in's
// display has it off): the configured resolution as one head.
constexpr const char kResolutionRequest[] = "[primary 1600x900+0+0 primary]";

TEST_F(FullscreenRig, AcrossAllMonitorsAndBackByEveryWayOut) {
  enum class Way { output_off, leave_button, server_layout, secondary_leaves };
  struct Row {
    Way way;
    const char* name;
    // Whether the window itself finds the viewer across monitors when it leaves fullscreen (the
    // other ways leave the monitors before the window hears of it).
    bool window_switches;
  };
  const Row rows[] = {
      {Way::output_off, "an output turned off", true},
      {Way::leave_button, "the leave button", true},
      {Way::server_layout, "the server sending another layout", false},
      {Way::secondary_leaves, "a secondary window leaving fullscreen", false},
  };
  g_settings_set(connection_settings.get(), "resolution", "(uu)", 1600u, 900u);
  for (const Row& row : rows) {
    const Way way = row.way;
    SCOPED_TRACE(row.name);
    start(kTwoMonitors);
    ASSERT_FALSE(client->display().adaptive_resolution());
    // An open selection dialog goes when the monitors change.
    ASSERT_NE(open_selection(), nullptr);

    activate("fullscreen-all-monitors");
    ASSERT_TRUE(across("DUMMY0", {"DUMMY1"}));
    EXPECT_TRUE(viewer()->multi_monitor());
    EXPECT_FALSE(viewer()->requests_layout());
    EXPECT_EQ(vyx_standin_count_calls(kRequest), 1u);
    EXPECT_EQ(last_request(), "[DUMMY0 1920x1080+0+0 primary, DUMMY1 1280x1024+1920+0]");
    log().take();

    switch (way) {
      case Way::output_off:
        ASSERT_EQ(arrange_monitors({kTwoMonitors[0]}), "");
        EXPECT_EQ(window->monitor_selection_dialog(), nullptr);
        break;
      case Way::leave_button:
        ASSERT_NE(leave_button(), nullptr);
        gtk_button_clicked(GTK_BUTTON(leave_button()));
        break;
      case Way::server_layout:
        g_signal_emit_by_name(
            client->display().raw(), "layout-received",
            vyx::DisplayLayout::new_({vyx::DisplayHead::new_("primary", vyx::Rect{0, 0, 1024, 768}, true, 96)}).raw());
        break;
      case Way::secondary_leaves:
        ASSERT_EQ(secondary_windows().size(), 1u);
        gtk_window_unfullscreen(GTK_WINDOW(secondary_windows()[0].get()));
        break;
    }
    expect_windowed();
    EXPECT_EQ(log().find("VYX:viewer", kSwitching).has_value(), row.window_switches);
    // Out of the monitors, the session goes back to the configured resolution, asked once.
    EXPECT_EQ(vyx_standin_count_calls(kRequest), 2u);
    EXPECT_EQ(last_request(), kResolutionRequest);
    if (window->monitor_selection_dialog()) gtk_widget_destroy(window->monitor_selection_dialog());
  }
}

// The viewer's signals as each emission starts, before any handler (the window's included) runs,
// with the viewer's mode and secondary windows at that moment; the hooks go with the object.
class ViewerEmissions {
 public:
  explicit ViewerEmissions(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const guint id = g_signal_lookup(name, connection::vyx_connection_viewer_get_type());
      EXPECT_NE(id, 0u) << name;
      if (id) hooks_.emplace_back(id, g_signal_add_emission_hook(id, 0, &ViewerEmissions::heard, this, nullptr));
    }
  }
  ~ViewerEmissions() {
    for (auto [id, hook] : hooks_) g_signal_remove_emission_hook(id, hook);
  }
  ViewerEmissions(const ViewerEmissions&) = delete;
  ViewerEmissions& operator=(const ViewerEmissions&) = delete;

  std::vector<std::string> events;

 private:
  static gboolean heard(GSignalInvocationHint* hint, guint n_values, const GValue* values, gpointer data) {
    auto* self = static_cast<ViewerEmissions*>(data);
    auto* viewer = n_values ? static_cast<connection::VyxConnectionViewer*>(g_value_get_object(&values[0])) : nullptr;
    std::string text = g_signal_name(hint->signal_id);
    if (viewer) {
      text += viewer->multi_monitor() ? ": across monitors, " : ": one window, ";
      text += std::to_string(connection::detail::priv(viewer).secondary_windows.size()) + " secondary";
    }
    self->events.push_back(text);
    return TRUE;
  }

  std::vector<std::pair<guint, gulong>> hooks_;
};

// The client detached while the session is across monitors (the session ends, the widget goes
// back to its forms): the secondary windows go and the mode ends before the window hears that the
// layout is lost, so the window only turns "requests-layout" on and leaves fullscreen; the display
// configuration changes no further and nothing is asked of the display.
TEST_F(FullscreenRig, DetachingTheClientAcrossMonitorsLeavesTheModeBeforeTheWindowHears) {
  start(kTwoMonitors);
  activate("fullscreen-all-monitors");
  ASSERT_TRUE(across("DUMMY0", {"DUMMY1"}));
  EXPECT_FALSE(viewer()->requests_layout());
  ViewerEmissions emissions({"multi-monitor-lost", "display-config-changed"});
  glib::connect(secondary_windows()[0].get(), "destroy", GTK_WIDGET(window),
                [&emissions]() { emissions.events.push_back("secondary window destroyed"); });
  log().take();

  viewer()->set_client(std::nullopt);
  ASSERT_TRUE(run_until([&] { return !fullscreen(GTK_WIDGET(window)); }));
  drain();
  EXPECT_THAT(emissions.events,
              ElementsAre("secondary window destroyed", "multi-monitor-lost: one window, 0 secondary"));
  EXPECT_FALSE(viewer()->multi_monitor());
  EXPECT_TRUE(secondary_windows().empty());
  EXPECT_TRUE(viewer()->requests_layout());
  EXPECT_FALSE(log().find("VYX:viewer", kSwitching));
  EXPECT_EQ(vyx_standin_count_calls(kRequest), 1u);
}

// A configuration that asks for fullscreen: the window goes fullscreen on its monitor when its
// client comes; with all monitors as well, the session's first layout spreads it over both.
// Either way the leave button returns to one window asking for the configured resolution.
TEST_F(FullscreenRig, TheConfigurationStartsFullscreenOnTheWindowsMonitorOrAcrossAll) {
  g_settings_set(connection_settings.get(), "resolution", "(uu)", 1600u, 900u);
  for (bool all_monitors : {false, true}) {
    SCOPED_TRACE(all_monitors ? "all monitors" : "one monitor");
    ASSERT_EQ(arrange_monitors(kTwoMonitors), "");
    if (window) gtk_widget_destroy(GTK_WIDGET(window));
    // The window shows the connection form on DUMMY0 before the client comes.
    window = app->create_window();
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    gtk_window_move(GTK_WINDOW(window), 100, 100);
    ASSERT_TRUE(run_until([&] { return monitor_model(GTK_WIDGET(window)) == "DUMMY0"; }));
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
    auto config = std::make_unique<config::ConnectionConfig>();
    config->fields.fullscreen = true;
    if (all_monitors) config->fields.use_all_monitors = true;
    viewer()->set_config(std::move(config));
    client = new_client(3);
    vyx_standin_set(
        client->display().raw(), "layout",
        vyx::DisplayLayout::new_({vyx::DisplayHead::new_("primary", vyx::Rect{0, 0, 640, 480}, true, 96)}).raw(),
        nullptr);
    vyx_standin_clear_calls();
    log().take();
    // As the connection road does once it has built the client.
    viewer()->set_client(client);
    connection::detail::request_initial_layout(viewer(), *client);
    if (!all_monitors) {
      ASSERT_TRUE(across("DUMMY0", {}));
      EXPECT_FALSE(viewer()->multi_monitor());
      EXPECT_TRUE(viewer()->requests_layout());
      EXPECT_EQ(last_request(), kResolutionRequest);
    } else {
      // Nothing is asked before the session's first layout.
      EXPECT_FALSE(viewer()->requests_layout());
      EXPECT_EQ(vyx_standin_count_calls(kRequest), 0u);
      vyx_standin_notify(client->display().raw(), "layout");
      ASSERT_TRUE(across("DUMMY0", {"DUMMY1"}));
      EXPECT_TRUE(viewer()->multi_monitor());
      EXPECT_FALSE(viewer()->requests_layout());
      EXPECT_EQ(vyx_standin_count_calls(kRequest), 1u);
      EXPECT_EQ(last_request(), "[DUMMY0 1920x1080+0+0 primary, DUMMY1 1280x1024+1920+0]");
    }
    ASSERT_TRUE(
        run_until([&] { return g_action_group_get_action_enabled(G_ACTION_GROUP(window), "leave-fullscreen"); }));
    ASSERT_NE(leave_button(), nullptr);
    gtk_button_clicked(GTK_BUTTON(leave_button()));
    expect_windowed();
    EXPECT_EQ(log().find("VYX:viewer", kSwitching).has_value(), all_monitors);
    EXPECT_EQ(last_request(), kResolutionRequest);
  }
}

TEST_F(FullscreenRig, TheSelectionDialogPicksConnectedMonitorsAndRemembersThem) {
  start(kThreeMonitors);
  VyxMonitorSelectionDialog* dialog = open_selection();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(tile_states(dialog), "1+ 2+ 3+");
  EXPECT_FALSE(apply_sensitive(dialog));
  // A second opening sets the same dialog up anew.
  EXPECT_EQ(open_selection(), dialog);
  EXPECT_EQ(tile_states(dialog), "1+ 2+ 3+");

  click(dialog, 2);
  EXPECT_EQ(tile_states(dialog), "1+ 2*+ 3+");
  EXPECT_FALSE(apply_sensitive(dialog));
  click(dialog, 3);
  EXPECT_EQ(tile_states(dialog), "1+ 2*+ 3*+");
  EXPECT_TRUE(apply_sensitive(dialog));
  click(dialog, 1);
  EXPECT_EQ(tile_states(dialog), "1*+ 2*- 3*+");
  click(dialog, 1);
  EXPECT_EQ(tile_states(dialog), "1+ 2*+ 3*+");

  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_APPLY);
  EXPECT_EQ(window->monitor_selection_dialog(), nullptr);
  EXPECT_EQ(setting("selection"), "1280,0,1024,768 2304,0,800,600");
  EXPECT_EQ(setting("layout"), "0,0,1280,1024 1280,0,1024,768 2304,0,800,600");
  // The window's own monitor is not among them: the top-left selected one is primary.
  ASSERT_TRUE(across("DUMMY1", {"DUMMY2"}));
  EXPECT_EQ(last_request(), "[DUMMY1 1024x768+0+0 primary, DUMMY2 800x600+1024+0]");
  EXPECT_FALSE(viewer()->requests_layout());

  activate("leave-fullscreen");
  expect_windowed();
  // Reopened on the same arrangement, the choice comes back; Cancel does nothing.
  dialog = open_selection();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(tile_states(dialog), "1+ 2*+ 3*+");
  EXPECT_TRUE(apply_sensitive(dialog));
  vyx_standin_clear_calls();
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(window->monitor_selection_dialog(), nullptr);
  drain();
  EXPECT_FALSE(fullscreen(GTK_WIDGET(window)));
  EXPECT_EQ(vyx_standin_count_calls(kRequest), 0u);

  // Another arrangement preselects nothing.
  std::vector<DummyMonitor> four = kThreeMonitors;
  four.push_back({3104, 0, 800, 600});
  ASSERT_EQ(arrange_monitors(four), "");
  dialog = open_selection();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(tile_states(dialog), "1+ 2+ 3+ 4+");
  // An arrangement change destroys the open dialog.
  ASSERT_EQ(arrange_monitors(kThreeMonitors), "");
  EXPECT_EQ(window->monitor_selection_dialog(), nullptr);
}

// A screen reader names every button of the dialog, each monitor by its number and size, and Tab
// visits the monitors left to right (Shift+Tab back), also where monitors to the right are
// shorter, whose middles lie higher.
TEST_F(FullscreenRig, TheSelectionDialogNamesEveryButtonAndTabsThroughTheMonitorsLeftToRight) {
  start(kThreeMonitors);
  VyxMonitorSelectionDialog* dialog = open_selection();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)) != FALSE; }));

  std::vector<viewer::testing::AccessibleButton> buttons = viewer::testing::accessible_buttons(GTK_WIDGET(dialog));
  GtkWidget* header = gtk_dialog_get_header_bar(GTK_DIALOG(dialog));
  ASSERT_NE(header, nullptr);
  for (const auto& b : viewer::testing::accessible_buttons(header)) {
    if (std::none_of(buttons.begin(), buttons.end(), [&](const auto& seen) { return seen.widget == b.widget; }))
      buttons.push_back(b);
  }
  std::vector<std::string> names;
  for (const auto& b : buttons) {
    if (gtk_widget_get_visible(b.widget)) names.push_back(b.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ::testing::ElementsAre("Apply", "Cancel", "Monitor 1, 1280 by 1024", "Monitor 2, 1024 by 768",
                                            "Monitor 3, 800 by 600"));

  // The dialog has the keyboard's focus, as when the user opened it (the window manager may have
  // given it to another window of the test).
  GdkEvent* focus_in = gdk_event_new(GDK_FOCUS_CHANGE);
  focus_in->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(dialog))));
  focus_in->focus_change.send_event = TRUE;
  focus_in->focus_change.in = TRUE;
  gtk_widget_send_focus_change(GTK_WIDGET(dialog), focus_in);
  gdk_event_free(focus_in);

  // The monitor whose tile has the focus (0: another widget).
  const auto focused_monitor = [&]() -> std::uint32_t {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    for (auto* tile : tiles(dialog)) {
      if (GTK_WIDGET(tile->button()) == focus) return tile->id();
    }
    return 0;
  };
  // The monitors Tab (or Shift+Tab) visits, in order, once round the dialog.
  const auto visits = [&](GdkModifierType modifiers) {
    std::string order;
    for (int i = 0; i < 12; ++i) {
      if (!corvanes::testing::press_key(GTK_WIDGET(dialog), GDK_KEY_Tab, modifiers)) break;
      if (const std::uint32_t id = focused_monitor()) {
        if (order.find(std::to_string(id)) != std::string::npos) break;
        order += (order.empty() ? "" : " ") + std::to_string(id);
      }
    }
    return order;
  };
  gtk_window_set_focus(GTK_WINDOW(dialog), gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL));
  EXPECT_EQ(visits(static_cast<GdkModifierType>(0)), "1 2 3");
  gtk_window_set_focus(GTK_WINDOW(dialog), gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL));
  EXPECT_EQ(visits(GDK_SHIFT_MASK), "3 2 1");
}

// A settings store in `folder` whose lockdown list makes the key at `locked_path` read-only, as
// an administrator locks a key. g_keyfile_settings_backend_new gives no lockdown folder; the
// backend's type takes one ("defaults-dir", whose file "locks" lists the locked key paths).
glib::Ref<GSettingsBackend> locked_keyfile_backend(const corvanes::testing::TempFolder& folder,
                                                   const std::string& locked_path) {
  if (!g_file_set_contents((folder / "locks").c_str(), (locked_path + "\n").c_str(), -1, nullptr)) return {};
  auto probe = glib::adopt_ref(g_keyfile_settings_backend_new((folder / "probe").c_str(), "/", nullptr));
  return glib::adopt_ref(
      static_cast<GSettingsBackend*>(g_object_new(G_OBJECT_TYPE(probe.get()), "filename", (folder / "keyfile").c_str(),
                                                  "root-path", "/", "defaults-dir", folder.path().c_str(), nullptr)));
}

TEST_F(FullscreenRig, AReadOnlySelectionIsLoggedAndTheWindowStillGoesAcross) {
  start(kThreeMonitors);
  corvanes::testing::TempFolder folder;
  auto backend = locked_keyfile_backend(folder, "/com/ostrel/corvanesclient/vyx/state/latest-monitors/selection");
  ASSERT_TRUE(backend);
  auto stored = glib::open_settings(kLatestMonitors, backend.get());
  ASSERT_FALSE(g_settings_is_writable(stored.get(), "selection"));
  ASSERT_TRUE(g_settings_is_writable(stored.get(), "layout"));

  VyxMonitorSelectionDialog* dialog = open_selection();
  ASSERT_NE(dialog, nullptr);
  dialog->use_settings_backend(backend.get());
  click(dialog, 2);
  click(dialog, 3);
  log().take();
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_APPLY);

  const auto records = log().take("VYX:viewer");
  EXPECT_THAT(records,
              Contains(viewer::testing::LogRecord{"VYX:viewer", G_LOG_LEVEL_WARNING, "viewer::monitor_selection_dialog",
                                                  "Unable to save the monitor selection: Can't set readonly key"}));
  // "layout" was written: one warning only.
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& record) { return record.level == G_LOG_LEVEL_WARNING; }),
            1);
  EXPECT_EQ(glib::string_setting(stored.get(), "selection"), "");
  EXPECT_EQ(glib::string_setting(stored.get(), "layout"), "0,0,1280,1024 1280,0,1024,768 2304,0,800,600");
  // The default store is left alone.
  EXPECT_EQ(setting("selection"), "");
  ASSERT_TRUE(across("DUMMY1", {"DUMMY2"}));
  EXPECT_EQ(last_request(), "[DUMMY1 1024x768+0+0 primary, DUMMY2 800x600+1024+0]");
}

TEST_F(FullscreenRig, AServerThatAnswersAnotherLayoutTakesTheWindowOutOfFullscreenForGood) {
  // The window starts away from the primary monitor's corner: going across monitors moves it
  // first and asks for fullscreen again once the move has landed.
  start(kTwoMonitors);
  vyx_standin_display_set_layout_answer(
      client->display().raw(),
      vyx::DisplayLayout::new_({vyx::DisplayHead::new_("primary", vyx::Rect{0, 0, 1024, 768}, true, 96)}).raw());
  activate("fullscreen-all-monitors");
  // The server's answer comes before the window manager has placed the window: the viewer falls
  // back to one window, and nothing is left that would take it into fullscreen once the move lands.
  ASSERT_TRUE(run_until([&] { return !viewer()->multi_monitor(); }));
  EXPECT_FALSE(detail::priv(window).fullscreen_after_move);
  expect_windowed();
  EXPECT_TRUE(log().find("VYX:viewer",
                         "Failed to set display layout. Server: [0,0 1024x768], Client: [0,0 1920x1080], "
                         "[1920,0 1280x1024]"));
  // The window is back to the configured resolution (adaptive resolution is off).
  EXPECT_EQ(last_request(), "[primary 1920x1080+0+0 primary]");
}

TEST_F(FullscreenRig, AOneHeadLayoutOnlyMovesAndGoesFullscreen) {
  start(kTwoMonitors);
  window->fullscreen_on_layout(
      vyx::DisplayLayout::new_({vyx::DisplayHead::new_("DUMMY1", vyx::Rect{1920, 0, 1280, 1024}, false, 96)}));
  ASSERT_TRUE(across("DUMMY1", {}));
  EXPECT_FALSE(viewer()->multi_monitor());
  EXPECT_TRUE(viewer()->requests_layout());
  EXPECT_EQ(vyx_standin_count_calls(kRequest), 0u);
}

TEST_F(FullscreenRig, TheOpenPreferencesDialogFollowsTheDisplay) {
  start(kTwoMonitors);
  activate("preferences-dialog");
  GtkWidget* preferences = nullptr;
  ASSERT_TRUE(run_until([&] {
    for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) {
      if (g_type_is_a(G_OBJECT_TYPE(l->data), dialogs::vyx_preferences_dialog_get_type()))
        preferences = GTK_WIDGET(l->data);
    }
    return preferences && gtk_widget_get_visible(preferences);
  }));
  GtkWidget* shown = GTK_WIDGET(gtk_widget_get_template_child(preferences, dialogs::vyx_preferences_dialog_get_type(),
                                                              "current_resolution_radio_button"));
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(shown)), "640×480 - Current");
  vyx_standin_set(
      client->display().raw(), "layout",
      vyx::DisplayLayout::new_({vyx::DisplayHead::new_("primary", vyx::Rect{0, 0, 1024, 768}, true, 96)}).raw(),
      nullptr);
  g_signal_emit_by_name(viewer(), "display-config-changed");
  GtkWidget* current = GTK_WIDGET(gtk_widget_get_template_child(preferences, dialogs::vyx_preferences_dialog_get_type(),
                                                                "current_resolution_radio_button"));
  ASSERT_NE(current, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(current)), "1024×768 - Current");
}

TEST_F(FullscreenRig, AnUnrealizedWindowOnlyRefreshesItsControls) {
  ASSERT_EQ(arrange_monitors(kTwoMonitors), "");
  client = new_client(3);
  auto hidden = VyxWindow::create(GTK_APPLICATION(app.get()), corvanes::protocol::PresentationMode::Normal, nullptr);
  hidden->connection_viewer()->set_client(client);
  hidden->update_fullscreen_buttons();
  GtkWidget* menu_button = GTK_WIDGET(
      gtk_widget_get_template_child(GTK_WIDGET(hidden.get()), vyx_window_get_type(), "fullscreen_menu_button"));
  GtkWidget* button =
      GTK_WIDGET(gtk_widget_get_template_child(GTK_WIDGET(hidden.get()), vyx_window_get_type(), "fullscreen_button"));
  EXPECT_TRUE(gtk_widget_get_visible(menu_button));
  ASSERT_FALSE(gtk_widget_get_realized(GTK_WIDGET(hidden.get())));
  ASSERT_EQ(arrange_monitors({kTwoMonitors[0]}), "");
  EXPECT_FALSE(gtk_widget_get_visible(menu_button));
  EXPECT_TRUE(gtk_widget_get_visible(button));
  EXPECT_FALSE(gtk_widget_get_realized(GTK_WIDGET(hidden.get())));
  gtk_widget_destroy(GTK_WIDGET(hidden.get()));
}

// ---- GDK_SCALE=2 --------------------------------------------------------------------------------

class FullscreenScaleRig : public FullscreenRig {
 protected:
  void SetUp() override {
    FullscreenRig::SetUp();
    if (IsSkipped()) return;
    if (gdk_monitor_get_scale_factor(gdk_display_get_monitor(gdk_display_get_default(), 0)) != 2)
      GTEST_SKIP() << "needs GDK_SCALE=2 (the binary's second registration)";
  }
};

const std::vector<DummyMonitor> kThreeWide = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {3840, 0, 1920, 1080}};

TEST_F(FullscreenScaleRig, TheWindowCoversThePrimaryHeadsMonitorAndTheRequestIsInDevicePixels) {
  // GDK gives the monitors 960 x 540 application pixels at x 0, 960 and 1920.
  start(kThreeWide, "DUMMY1", 1060, 100, true);
  vyx_standin_display_set_caps(client->display().raw(), TRUE, 8192, 8192);
  activate("fullscreen-all-monitors");
  ASSERT_TRUE(across("DUMMY1", {"DUMMY0", "DUMMY2"}));
  EXPECT_EQ(last_request(), "[DUMMY0 1920x1080+0+0, DUMMY1 1920x1080+1920+0 primary, DUMMY2 1920x1080+3840+0]");
  EXPECT_EQ(g_list_model_get_n_items(client->notification_store().model().get()), 0u);
}

TEST_F(FullscreenScaleRig, CapsTooSmallPostTheInfoNoticeAndStillGoAcross) {
  start(kThreeWide, "DUMMY1", 1060, 100, true);
  vyx_standin_display_set_caps(client->display().raw(), TRUE, 1000, 1000);
  activate("fullscreen-all-monitors");
  ASSERT_TRUE(across("DUMMY1", {"DUMMY0", "DUMMY2"}));
  EXPECT_EQ(vyx_standin_count_calls(kRequest), 1u);
  auto model = client->notification_store().model();
  ASSERT_EQ(g_list_model_get_n_items(model.get()), 1u);
  auto notice = glib::Ref<VyxNotification>::adopt(static_cast<VyxNotification*>(g_list_model_get_item(model.get(), 0)));
  EXPECT_EQ(text_of(notice.get(), "heading-text"), "Info");
  EXPECT_EQ(text_of(notice.get(), "text"),
            "High Pixel Density is not supported by the monitor layout:\n\n[0,0, 960x540]\n[960,0, 960x540]\n"
            "[1920,0, 960x540]");
  EXPECT_EQ(text_of(notice.get(), "primary-action-label"), "Dismiss");
  EXPECT_EQ(text_of(notice.get(), "primary-action-name"), "notification.dismiss");
  GVariant* target = nullptr;
  g_object_get(notice.get(), "primary-action-target", &target, nullptr);
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(g_variant_is_of_type(target, G_VARIANT_TYPE_UINT64));
  guint64 id = 0;
  g_object_get(notice.get(), "id", &id, nullptr);
  EXPECT_EQ(g_variant_get_uint64(target), id);
  g_variant_unref(target);
  gint level = -1;
  g_object_get(notice.get(), "level", &level, nullptr);
  EXPECT_EQ(level, 0);
}

}  // namespace fullscreen_rig_test
}  // namespace
}  // namespace viewer::window
