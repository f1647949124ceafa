// The connection viewer across monitors on the dummy multi-monitor X server
// (rig/dummy-xorg) against the SDK stand-in. The test plays the streaming window's part:
// it enters multi-monitor mode with the local monitors' layout and asks the display for the
// adjusted one. Covered: the windows of an answered or an already matching layout with each
// server head mapped to the right monitor, the signals of entering and leaving, the pending
// all-monitor start (also when it finds the session already across), the mismatch notice and the
// silent fallback, a secondary window leaving fullscreen, high pixel density across monitors, data
// that no longer fits, and detaching. Every way out says the layout is lost only once the mode has
// ended and its windows are gone.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/dummy_monitors.hpp"
#include "tests/support/standin.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/connection/vyx_connection_viewer_private.hpp"
#include "viewer/src/monitors/multi_monitor.hpp"
#include "viewer/src/monitors/vyx_secondary_window.hpp"
#include "viewer/tests/support/viewer_window_test.hpp"
#include "vyx-standin/control.h"
#include "vyx/client.hpp"
#include "vyx/display.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::connection {
namespace {
namespace multimonitor_layouts_test {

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
using ::testing::IsEmpty;
using testing::kDomain;
using testing::kImpLog;
using ::testing::Not;
using viewer::testing::LogRecord;

constexpr const char kRequest[] = "vyx_display_request_layout";

class MultiMonitorLayoutTest : public testing::ViewerWindowTest {
 protected:
  MultiMonitorLayoutTest() {
    default_size_ = {640, 480};
    show_window_ = false;
  }

  void SetUp() override {
    ViewerWindowTest::SetUp();
    if (IsSkipped()) return;
    std::string reason;
    if (!corvanes::testing::on_dummy_xorg(&reason)) GTEST_SKIP() << reason;
  }

  void TearDown() override {
    close_window();
    client_.reset();
    ViewerWindowTest::TearDown();
  }

  void window_made() override {
    glib::connect(viewer(), "display-config-changed", viewer(), [this] { ++config_changed_; });
    // The window hears of a lost layout only once the mode has ended and the windows are gone.
    glib::connect(viewer(), "multi-monitor-lost", viewer(), [this] {
      ++lost_;
      if (viewer()->multi_monitor() || !priv().secondary_windows.empty()) ++lost_too_early_;
    });
  }

  // The monitors as given, the main window shown on the first one, a connected client attached
  // whose display shows one head of its own.
  void start(const std::vector<DummyMonitor>& monitors) {
    ASSERT_EQ(arrange_monitors(monitors), "");
    bool mapped = false;
    glib::connect(window_, "map-event", window_, [&mapped](GdkEvent*) {
      mapped = true;
      return false;
    });
    gtk_window_set_title(GTK_WINDOW(window_), "Session one");
    gtk_window_move(GTK_WINDOW(window_), 100, 100);
    gtk_widget_show_all(window_);
    ASSERT_TRUE(run_until([&] { return mapped; }));
    gtk_window_move(GTK_WINDOW(window_), 100, 100);
    ASSERT_TRUE(run_until([&] { return monitor_model(window_) == "DUMMY0"; }));
    // Connected: the widget shows its display frame.
    client_ = new_client(2);
    viewer()->set_client(*client_);
    set_status(*client_, 3);
    ASSERT_STREQ(viewer()->visible_page(), "primary_frame");
    set_server_layout(
        vyx::DisplayLayout::new_({vyx::DisplayHead::new_("primary", vyx::Rect{0, 0, 640, 480}, true, 96)}));
    drain();
    vyx_standin_clear_calls();
    log().take();
    config_changed_ = lost_ = lost_too_early_ = 0;
  }

  vyx::Display display() const { return client_->display(); }
  void set_server_layout(const vyx::DisplayLayout& layout) {
    vyx_standin_set(display().raw(), "layout", layout.raw(), nullptr);
  }
  std::optional<vyx::DisplayCaps> density_caps() const {
    return viewer_->high_pixel_density() ? display().caps() : std::nullopt;
  }
  // The local monitors' layout, as the streaming window builds it.
  vyx::DisplayLayout local_layout() {
    auto layout = monitors::multi_monitor::client_display_layout(window_, density_caps());
    EXPECT_TRUE(layout);
    return layout ? *layout : vyx::DisplayLayout::new_({});
  }

  // The window's part of going fullscreen across monitors.
  void enter() {
    const vyx::DisplayLayout local = local_layout();
    viewer()->set_requests_layout(false);
    viewer()->set_multi_monitor_layout(local);
    display().request_layout(monitors::multi_monitor::adjust_layout(local));
  }

  // Waits until `n` secondary windows are fullscreen, each on its own monitor.
  bool windows_fullscreen(std::size_t n) {
    return run_until([&] {
      const auto& windows = priv().secondary_windows;
      if (windows.size() != n) return false;
      return std::all_of(windows.begin(), windows.end(), [](const glib::Ref<GtkWidget>& w) {
        GdkWindow* gdk = gtk_widget_get_window(w.get());
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
      });
    });
  }

  // Each server head's place: "<head> main <monitor>" or "<head> secondary <monitor> <x>,<y>
  // <width>x<height>" (the window's place on screen), in the order of the mappings.
  std::vector<std::string> placements() {
    std::map<guint32, std::string> by_head;
    for (guint i = 0, n = vyx_standin_display_get_n_mappings(display().raw()); i < n; ++i) {
      VyxDisplayView* view = nullptr;
      guint32 head = 0;
      if (!vyx_standin_display_get_mapping(display().raw(), i, &view, &head)) continue;
      GtkWidget* widget = vyx_standin_display_view_get_widget(view);
      GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
      std::string text = std::to_string(head);
      if (top == window_) {
        text += " main " + monitor_model(window_);
      } else if (top && gtk_widget_get_window(top)) {
        GdkWindow* gdk = gtk_widget_get_window(top);
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        text += " secondary " + monitor_model(top) + " " + std::to_string(x) + "," + std::to_string(y) + " " +
                std::to_string(gdk_window_get_width(gdk)) + "x" + std::to_string(gdk_window_get_height(gdk));
      } else {
        text += " elsewhere";
      }
      by_head[head] = text;
    }
    std::vector<std::string> out;
    for (auto& [head, text] : by_head) out.push_back(text);
    return out;
  }

  // A root-window picture kept with the test's artefacts.
  void keep_screenshot(const char* name) {
    GdkWindow* root = gdk_get_default_root_window();
    gdk_display_sync(gdk_display_get_default());
    drain();
    auto shot = glib::Ref<GdkPixbuf>::adopt(
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)));
    ASSERT_TRUE(shot);
    g_mkdir_with_parents(VYX_TEST_ARTEFACT_DIR, 0755);
    glib::Unique<GError> error;
    EXPECT_TRUE(gdk_pixbuf_save(shot.get(), (std::string(VYX_TEST_ARTEFACT_DIR) + "/" + name).c_str(), "png",
                                error.out(), nullptr))
        << (error ? error->message : "");
  }

  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (auto& r : log().take(kDomain))
      if (r.level == G_LOG_LEVEL_WARNING) out.push_back(r.message);
    return out;
  }

  std::optional<vyx::Client> client_;
  int config_changed_ = 0;
  int lost_ = 0;
  int lost_too_early_ = 0;
};

TEST_F(MultiMonitorLayoutTest, TheAnsweredLayoutPutsEachFurtherHeadFullscreenOnItsMonitor) {
  struct Row {
    const char* what;
    const std::vector<DummyMonitor>* monitors;
    bool permute;
    std::vector<std::string> placements;
    std::vector<std::uint32_t> head_order;
  };
  const std::vector<Row> rows = {
      {"two", &kTwoMonitors, false, {"0 main DUMMY0", "1 secondary DUMMY1 1920,0 1280x1024"}, {0, 1}},
      {"two, answered in reverse",
       &kTwoMonitors,
       true,
       {"0 secondary DUMMY1 1920,0 1280x1024", "1 main DUMMY0"},
       {1, 0}},
      {"three",
       &kThreeMonitors,
       false,
       {"0 main DUMMY0", "1 secondary DUMMY1 1280,0 1024x768", "2 secondary DUMMY2 2304,0 800x600"},
       {0, 1, 2}},
      {"three, answered rotated",
       &kThreeMonitors,
       true,
       {"0 secondary DUMMY2 2304,0 800x600", "1 main DUMMY0", "2 secondary DUMMY1 1280,0 1024x768"},
       {2, 0, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (client_) {
      viewer()->set_client(std::nullopt);
      client_.reset();
      close_window();
      make_window();
    }
    start(*row.monitors);
    vyx_standin_display_set_permute_answers(display().raw(), row.permute);
    enter();
    // Entering only compares: the session's layout does not match yet.
    EXPECT_TRUE(viewer()->multi_monitor());
    EXPECT_TRUE(priv().needs_layout);
    EXPECT_THAT(priv().secondary_windows, IsEmpty());
    ASSERT_TRUE(windows_fullscreen(row.monitors->size() - 1));
    EXPECT_FALSE(priv().needs_layout);
    EXPECT_EQ(priv().head_order, row.head_order);
    ASSERT_TRUE(run_until([&] { return placements() == row.placements; })) << ::testing::PrintToString(placements());
    // Only the window's own request went out.
    EXPECT_EQ(vyx_standin_count_calls(kRequest), 1u);
    for (const auto& window : priv().secondary_windows)
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window.get())), "Session one");
    EXPECT_EQ(lost_, 0);
    EXPECT_THAT(warnings(), IsEmpty());
    if (std::string(row.what) == "two") keep_screenshot("multimonitor_two_heads.png");
  }
}

TEST_F(MultiMonitorLayoutTest, AServerLayoutThatAlreadyMatchesBuildsTheWindowsAtOnceWithoutARequest) {
  start(kTwoMonitors);
  set_server_layout(monitors::multi_monitor::adjust_layout(local_layout()));
  vyx_standin_clear_calls();
  viewer()->set_multi_monitor_layout(local_layout());
  EXPECT_FALSE(priv().needs_layout);
  EXPECT_EQ(priv().secondary_windows.size(), 1u);
  EXPECT_EQ(vyx_standin_count_calls(kRequest), 0u);
  ASSERT_TRUE(windows_fullscreen(1));
  EXPECT_TRUE(run_until([&] {
    return placements() == std::vector<std::string>{"0 main DUMMY0", "1 secondary DUMMY1 1920,0 1280x1024"};
  })) << ::testing::PrintToString(placements());
}

TEST_F(MultiMonitorLayoutTest, AMappingFailureIsOnlyLoggedAndTheWindowsStay) {
  start(kTwoMonitors);
  set_server_layout(monitors::multi_monitor::adjust_layout(local_layout()));
  vyx_standin_clear_calls();
  vyx_standin_queue_error("vyx_display_mapper_map", G_IO_ERROR, G_IO_ERROR_FAILED, "mapper refused");
  viewer()->set_multi_monitor_layout(local_layout());
  EXPECT_THAT(warnings(), ElementsAre("Mapping failed: mapper refused"));
  EXPECT_TRUE(viewer()->multi_monitor());
  EXPECT_EQ(vyx_standin_count_calls("vyx_display_mapper_set_scaling"), 0u);
  EXPECT_TRUE(windows_fullscreen(1));
  EXPECT_EQ(lost_, 0);
}

TEST_F(MultiMonitorLayoutTest, EnteringTwiceTellsOnceAndLeavingPutsAllHeadsInTheMainWindowWithoutLoss) {
  start(kTwoMonitors);
  // Not in the mode: leaving does nothing.
  viewer()->set_multi_monitor_layout(std::nullopt);
  EXPECT_EQ(config_changed_, 0);
  EXPECT_EQ(vyx_standin_count_calls(nullptr), 0u);

  set_server_layout(monitors::multi_monitor::adjust_layout(local_layout()));
  config_changed_ = 0;
  viewer()->set_multi_monitor_layout(local_layout());
  viewer()->set_multi_monitor_layout(local_layout());
  EXPECT_EQ(config_changed_, 1);
  ASSERT_TRUE(windows_fullscreen(1));
  GtkWidget* secondary = priv().secondary_windows[0].get();
  glib::WeakRef<GtkWidget> gone(secondary);

  viewer()->set_multi_monitor_layout(std::nullopt);
  EXPECT_FALSE(viewer()->multi_monitor());
  EXPECT_EQ(config_changed_, 2);
  EXPECT_EQ(lost_, 0);
  EXPECT_THAT(priv().secondary_windows, IsEmpty());
  EXPECT_TRUE(priv().head_order.empty());
  EXPECT_FALSE(priv().requested_layout);
  drain();
  EXPECT_FALSE(gone.lock());
  EXPECT_EQ(placements(), std::vector<std::string>{std::to_string(G_MAXUINT32) + " main DUMMY0"});
  EXPECT_THAT(log().take(kDomain),
              Contains(LogRecord{kDomain, G_LOG_LEVEL_DEBUG, kImpLog, "Destroying secondary window"}));

  // A window no longer shown is closed, and destroyed all the same: it refuses to be closed.
  viewer()->set_multi_monitor_layout(local_layout());
  ASSERT_TRUE(windows_fullscreen(1));
  glib::WeakRef<GtkWidget> hidden(priv().secondary_windows[0].get());
  // Hidden, it leaves fullscreen: the widget's handler, which would give up the monitors, is
  // held back meanwhile.
  const guint state_signal = g_signal_lookup("window-state-event", GTK_TYPE_WIDGET);
  const auto unblocked = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
  while (gulong handler =
             g_signal_handler_find(hidden.lock().get(), unblocked, state_signal, 0, nullptr, nullptr, nullptr))
    g_signal_handler_block(hidden.lock().get(), handler);
  gtk_widget_hide(hidden.lock().get());
  drain();
  ASSERT_TRUE(viewer()->multi_monitor());
  log().take();
  viewer()->set_multi_monitor_layout(std::nullopt);
  EXPECT_THAT(log().take(kDomain),
              Contains(LogRecord{kDomain, G_LOG_LEVEL_DEBUG, kImpLog, "Closing secondary window"}));
  drain();
  EXPECT_FALSE(hidden.lock());
}

TEST_F(MultiMonitorLayoutTest, ThePendingAllMonitorStartBuildsTheWindowsOnTheFirstLayout) {
  start(kTwoMonitors);
  viewer()->set_requests_layout(false);
  priv().pending_all_monitor_start = true;
  vyx_standin_notify(display().raw(), "layout");
  EXPECT_FALSE(priv().pending_all_monitor_start);
  EXPECT_EQ(vyx_standin_count_calls(kRequest), 1u);
  ASSERT_TRUE(windows_fullscreen(1));
  EXPECT_TRUE(viewer()->multi_monitor());
  EXPECT_FALSE(viewer()->requests_layout());
  EXPECT_THAT(warnings(), IsEmpty());
}

// The all-monitor start still pending when the session is already across the monitors (matched
// at once, or the window's own request answered first): the layout matches again, and the
// windows built for it replace the earlier ones, which go.
TEST_F(MultiMonitorLayoutTest, ThePendingAllMonitorStartWhileAlreadyAcrossLeavesOneWindowPerFurtherHead) {
  enum class Across { matched_at_once, request_answered };
  for (Across across : {Across::matched_at_once, Across::request_answered}) {
    SCOPED_TRACE(across == Across::matched_at_once ? "matched at once" : "request answered");
    if (client_) {
      viewer()->set_client(std::nullopt);
      client_.reset();
      close_window();
      make_window();
    }
    start(kTwoMonitors);
    std::vector<glib::WeakRef<GtkWidget>> earlier;
    if (across == Across::matched_at_once) {
      set_server_layout(monitors::multi_monitor::adjust_layout(local_layout()));
      viewer()->set_requests_layout(false);
      viewer()->set_multi_monitor_layout(local_layout());
      ASSERT_TRUE(windows_fullscreen(1));
      earlier.emplace_back(priv().secondary_windows[0].get());
      priv().pending_all_monitor_start = true;
      vyx_standin_notify(display().raw(), "layout");
    } else {
      // The answer's layout notification finds the start pending.
      enter();
      priv().pending_all_monitor_start = true;
      ASSERT_TRUE(run_until([&] { return !priv().pending_all_monitor_start; }));
    }
    EXPECT_FALSE(priv().pending_all_monitor_start);
    ASSERT_TRUE(windows_fullscreen(1));
    EXPECT_TRUE(viewer()->multi_monitor());
    drain();
    std::vector<GtkWidget*> secondaries;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, monitors::vyx_secondary_window_get_type()))
        secondaries.push_back(GTK_WIDGET(item->data));
    }
    g_list_free(toplevels);
    ASSERT_EQ(secondaries.size(), 1u);
    EXPECT_EQ(secondaries[0], priv().secondary_windows[0].get());
    for (const auto& window : earlier) EXPECT_FALSE(window.lock());
    EXPECT_TRUE(run_until([&] {
      return placements() == std::vector<std::string>{"0 main DUMMY0", "1 secondary DUMMY1 1920,0 1280x1024"};
    })) << ::testing::PrintToString(placements());
    EXPECT_EQ(lost_, 0);
    EXPECT_THAT(warnings(), IsEmpty());

    // Leaving takes every window with it.
    viewer()->set_multi_monitor_layout(std::nullopt);
    drain();
    toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
      EXPECT_FALSE(G_TYPE_CHECK_INSTANCE_TYPE(item->data, monitors::vyx_secondary_window_get_type()));
    g_list_free(toplevels);
  }
}

TEST_F(MultiMonitorLayoutTest, ThePendingAllMonitorStartWithoutAWindowOnScreenStaysInTheMainWindow) {
  ASSERT_EQ(arrange_monitors(kTwoMonitors), "");
  // The main window is not shown: there is no monitor layout to ask for.
  client_ = new_client();
  viewer()->set_client(*client_);
  viewer()->set_requests_layout(false);
  priv().pending_all_monitor_start = true;
  log().take();
  vyx_standin_clear_calls();
  vyx_standin_set(
      display().raw(), "layout",
      vyx::DisplayLayout::new_({vyx::DisplayHead::new_("primary", vyx::Rect{0, 0, 640, 480}, true, 96)}).raw(),
      nullptr);
  EXPECT_FALSE(priv().pending_all_monitor_start);
  EXPECT_FALSE(viewer()->multi_monitor());
  EXPECT_TRUE(viewer()->requests_layout());
  EXPECT_THAT(warnings(),
              ElementsAre("No monitor layout for fullscreen on all monitors; the display stays in the main window"));
  // Without adaptive resolution the main window's layout is the configured resolution.
  EXPECT_EQ(vyx_standin_count_calls(kRequest), 1u);
  EXPECT_EQ(corvanes::testing::last_call(kRequest).arg("layout"), "[primary 1920x1080+0+0 primary]");
}

TEST_F(MultiMonitorLayoutTest, AnotherAnswerToTheRequestLeavesTheMonitorsWithTheNotice) {
  start(kTwoMonitors);
  const auto other = vyx::DisplayLayout::new_({vyx::DisplayHead::new_("x", vyx::Rect{0, 0, 1024, 768}, true, 96)});
  vyx_standin_display_set_layout_answer(display().raw(), other.raw());
  enter();
  ASSERT_TRUE(run_until([&] { return lost_ == 1; }));
  EXPECT_EQ(lost_too_early_, 0);
  EXPECT_FALSE(viewer()->multi_monitor());
  EXPECT_THAT(priv().secondary_windows, IsEmpty());
  const std::string server = "[0,0 1024x768]";
  const std::string requested = "[0,0 1920x1080], [1920,0 1280x1024]";
  EXPECT_THAT(warnings(), Contains("Failed to set display layout. Server: " + server + ", Client: " + requested));

  auto model = client_->notification_store().model();
  ASSERT_EQ(g_list_model_get_n_items(model.get()), 1u);
  auto item = glib::Ref<GObject>::adopt(static_cast<GObject*>(g_list_model_get_item(model.get(), 0)));
  glib::Unique<gchar> heading, text, label, action;
  GVariant* target = nullptr;
  guint64 id = 0;
  gint level = -1;
  g_object_get(item.get(), "id", &id, "heading-text", heading.out(), "text", text.out(), "level", &level,
               "primary-action-label", label.out(), "primary-action-name", action.out(), "primary-action-target",
               &target, nullptr);
  glib::Unique<GVariant> owned_target{target};
  EXPECT_STREQ(heading.get(), "Exiting fullscreen mode");
  EXPECT_EQ(std::string(text.get()),
            "Server and client monitor layouts do not match.\nServer: " + server + "\nClient: " + requested);
  EXPECT_EQ(level, 1);
  EXPECT_STREQ(label.get(), "Dismiss");
  EXPECT_STREQ(action.get(), "notification.dismiss");
  ASSERT_TRUE(target);
  ASSERT_TRUE(g_variant_is_of_type(target, G_VARIANT_TYPE_UINT64));
  EXPECT_EQ(g_variant_get_uint64(target), id);
  // All heads back in the main window; the window was told twice (the lost mode, then the
  // layout notification).
  ASSERT_TRUE(run_until([&] { return config_changed_ >= 2; }));
  EXPECT_EQ(placements(), std::vector<std::string>{std::to_string(G_MAXUINT32) + " main DUMMY0"});
}

TEST_F(MultiMonitorLayoutTest, AnotherLayoutOnceMatchedFallsBackSilently) {
  start(kTwoMonitors);
  set_server_layout(monitors::multi_monitor::adjust_layout(local_layout()));
  viewer()->set_multi_monitor_layout(local_layout());
  ASSERT_TRUE(windows_fullscreen(1));
  config_changed_ = 0;
  log().take();
  const auto other = vyx::DisplayLayout::new_({vyx::DisplayHead::new_("x", vyx::Rect{0, 0, 1024, 768}, true, 96)});
  vyx_standin_emit(display().raw(), "layout-received", other.raw());
  EXPECT_EQ(lost_, 1);
  EXPECT_EQ(lost_too_early_, 0);
  EXPECT_EQ(config_changed_, 1);
  EXPECT_FALSE(viewer()->multi_monitor());
  EXPECT_THAT(priv().secondary_windows, IsEmpty());
  EXPECT_THAT(warnings(), IsEmpty());
  EXPECT_EQ(g_list_model_get_n_items(client_->notification_store().model().get()), 0u);
}

TEST_F(MultiMonitorLayoutTest, ASecondaryWindowLeavingFullscreenGivesUpTheMonitors) {
  start(kTwoMonitors);
  enter();
  ASSERT_TRUE(windows_fullscreen(1));
  glib::WeakRef<GtkWidget> secondary(priv().secondary_windows[0].get());
  gtk_window_unfullscreen(GTK_WINDOW(secondary.lock().get()));
  ASSERT_TRUE(run_until([&] { return lost_ == 1; }));
  EXPECT_EQ(lost_too_early_, 0);
  EXPECT_FALSE(viewer()->multi_monitor());
  EXPECT_THAT(priv().secondary_windows, IsEmpty());
  drain();
  EXPECT_FALSE(secondary.lock());
}

TEST_F(MultiMonitorLayoutTest, HighPixelDensityAcrossMonitorsKeepsAMatchAndLeavesOnAMismatch) {
  start(kTwoMonitors);
  vyx_standin_display_set_caps(display().raw(), TRUE, 8192, 8192);
  set_server_layout(monitors::multi_monitor::adjust_layout(local_layout()));
  viewer()->set_multi_monitor_layout(local_layout());
  ASSERT_TRUE(windows_fullscreen(1));
  ASSERT_FALSE(vyx_standin_display_get_scaling(display().raw()));

  // Still matching (one scale factor): the scaling follows the monitors' support.
  viewer()->set_high_pixel_density(true);
  EXPECT_TRUE(vyx_standin_display_get_scaling(display().raw()));
  EXPECT_EQ(priv().secondary_windows.size(), 1u);
  EXPECT_EQ(lost_, 0);

  // Without a layout of the session there is nothing to compare: the change is kept, the mode too.
  vyx_standin_set(display().raw(), "layout", nullptr, nullptr);
  log().take();
  viewer()->set_high_pixel_density(false);
  EXPECT_EQ(lost_, 0);
  EXPECT_THAT(log().take(kDomain), Contains(LogRecord{kDomain, G_LOG_LEVEL_INFO, kImpLog,
                                                      "Unable to describe layout in set_high_pixel_density"}));
  EXPECT_TRUE(viewer()->multi_monitor());
  EXPECT_EQ(priv().secondary_windows.size(), 1u);
  EXPECT_TRUE(vyx_standin_display_get_scaling(display().raw()));
  viewer()->set_high_pixel_density(true);

  // The session's layout changed meanwhile: the next change leaves the monitors.
  set_server_layout(vyx::DisplayLayout::new_({vyx::DisplayHead::new_("x", vyx::Rect{0, 0, 1024, 768}, true, 96)}));
  viewer()->set_high_pixel_density(false);
  EXPECT_EQ(lost_, 1);
  EXPECT_EQ(lost_too_early_, 0);
  EXPECT_FALSE(viewer()->multi_monitor());
  EXPECT_THAT(priv().secondary_windows, IsEmpty());
  EXPECT_FALSE(vyx_standin_display_get_scaling(display().raw()));
}

TEST_F(MultiMonitorLayoutTest, DataThatNoLongerFitsFallsBackToOneWindow) {
  struct Row {
    const char* what;
    std::vector<std::uint32_t> head_order;
    std::vector<DummyMonitor> monitors_after;
    const char* warning;
  };
  const std::vector<Row> rows = {
      {"a head past the layout",
       {0, 7},
       kTwoMonitors,
       "Unable to create secondary windows: head 7 is not in the requested layout"},
      {"a short head order",
       {0},
       kTwoMonitors,
       "Unable to create secondary windows: 1 head indices for 2 heads of the server"},
      {"a monitor gone", {0, 1}, {{0, 0, 1920, 1080}}, "Unable to create secondary windows: no monitor for head 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (client_) {
      viewer()->set_client(std::nullopt);
      client_.reset();
      close_window();
      make_window();
    }
    start(kTwoMonitors);
    set_server_layout(monitors::multi_monitor::adjust_layout(local_layout()));
    viewer()->set_multi_monitor_layout(local_layout());
    ASSERT_TRUE(windows_fullscreen(1));
    ASSERT_EQ(arrange_monitors(row.monitors_after), "");
    // A later layout notification rebuilds the windows from what the widget holds.
    lost_ = 0;
    priv().head_order = row.head_order;
    priv().needs_layout = true;
    log().take();
    vyx_standin_notify(display().raw(), "layout");
    EXPECT_THAT(warnings(), Contains(row.warning));
    EXPECT_EQ(lost_, 1);
    EXPECT_EQ(lost_too_early_, 0);
    EXPECT_FALSE(viewer()->multi_monitor());
    EXPECT_THAT(priv().secondary_windows, IsEmpty());
  }
}

TEST_F(MultiMonitorLayoutTest, DetachingLeavesNoWindowAndOneMonitorKeepsTheModeWithoutOne) {
  start(kTwoMonitors);
  enter();
  ASSERT_TRUE(windows_fullscreen(1));
  glib::WeakRef<GtkWidget> secondary(priv().secondary_windows[0].get());
  config_changed_ = 0;
  viewer()->set_client(std::nullopt);
  EXPECT_EQ(lost_, 1);
  EXPECT_EQ(lost_too_early_, 0);
  // Detaching changes the display configuration no further.
  EXPECT_EQ(config_changed_, 0);
  EXPECT_FALSE(viewer()->multi_monitor());
  EXPECT_THAT(priv().secondary_windows, IsEmpty());
  drain();
  EXPECT_FALSE(secondary.lock());

  // One monitor: a match with the primary head only keeps the mode, with no window.
  ASSERT_EQ(arrange_monitors({{0, 0, 1920, 1080}}), "");
  viewer()->set_client(*client_);
  set_server_layout(monitors::multi_monitor::adjust_layout(local_layout()));
  viewer()->set_multi_monitor_layout(local_layout());
  EXPECT_TRUE(viewer()->multi_monitor());
  EXPECT_FALSE(priv().needs_layout);
  EXPECT_THAT(priv().secondary_windows, IsEmpty());
  EXPECT_EQ(placements(), std::vector<std::string>{"0 main DUMMY0"});
  // And leaves as usual.
  viewer()->set_multi_monitor_layout(std::nullopt);
  EXPECT_FALSE(viewer()->multi_monitor());
}

}  // namespace multimonitor_layouts_test
}  // namespace
}  // namespace viewer::connection
