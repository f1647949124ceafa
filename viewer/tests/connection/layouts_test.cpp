// The connection viewer's layouts in one window, on the test display under GDK_SCALE=2 against
// the SDK stand-in: the window layout of the widget's size (scaled with high pixel density), its
// size memory and what re-arms it, the configured resolution, the "requests-layout" and
// "high-pixel-density" writers with and without a client.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "tests/support/notify_counter.hpp"
#include "tests/support/standin.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/connection/vyx_connection_viewer_private.hpp"
#include "viewer/tests/support/viewer_window_test.hpp"
#include "vyx-standin/control.h"
#include "vyx/client.hpp"

namespace viewer::connection {
namespace {
namespace layouts_test {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::notifications;
using corvanes::testing::RecordedCall;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::kDomain;
using viewer::testing::LogRecord;

constexpr const char kRequest[] = "vyx_display_request_layout";

class WindowLayoutTest : public testing::ViewerWindowTest {
 protected:
  WindowLayoutTest() { default_size_ = {400, 300}; }

  void SetUp() override {
    ViewerWindowTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(corvanes::testing::run_until([&] { return gtk_widget_get_mapped(window_); }));
    drain();
    state_ = glib::open_settings(config::kStateConnectionSchema);
  }

  void TearDown() override {
    if (state_) g_settings_reset(state_.get(), "resolution");
    ViewerWindowTest::TearDown();
  }

  // A client with adaptive resolution as given, attached; the call log starts empty.
  vyx::Client attach(bool adaptive = true) {
    auto client = new_client();
    set_adaptive(client, adaptive);
    viewer()->set_client(client);
    vyx_standin_clear_calls();
    return client;
  }
  static void set_adaptive(const vyx::Client& client, bool adaptive) {
    vyx_standin_set(client.display().raw(), "adaptive-resolution", adaptive ? TRUE : FALSE, nullptr);
  }

  GtkWidget* stack() { return gtk_bin_get_child(GTK_BIN(viewer())); }
  // Gives the widget's stack this allocation and runs its handlers as a new scale factor would
  // (the same as a new allocation's). GTK itself allocates no less than the stack's minimum.
  void allocate(int width, int height) {
    GtkAllocation allocation{0, 0, width, height};
    gtk_widget_set_allocation(stack(), &allocation);
    g_object_notify(G_OBJECT(stack()), "scale-factor");
  }

  // The layouts asked for since the call log was last cleared.
  static std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (guint i = 0, n = vyx_standin_count_calls(kRequest); i < n; ++i)
      out.push_back(RecordedCall(vyx_standin_get_call(kRequest, i)).arg("layout").value_or("none"));
    return out;
  }
  static std::string one_head(int width, int height) {
    return "[primary " + std::to_string(width) + "x" + std::to_string(height) + "+0+0 primary]";
  }

  bool scale_two() { return gtk_widget_get_scale_factor(stack()) == 2; }

  glib::Ref<GSettings> state_;
};

TEST_F(WindowLayoutTest, AnEmptyAllocationWarnsAndAsksForNothing) {
  attach();
  for (bool density : {false, true}) {
    viewer()->set_high_pixel_density(density);
    log().take();
    allocate(0, 540);
    allocate(960, 0);
    EXPECT_TRUE(requests().empty());
    const int scale = density && scale_two() ? 2 : 1;
    const auto records = log().take(kDomain);
    EXPECT_THAT(records, Contains(LogRecord{kDomain, G_LOG_LEVEL_WARNING, testing::kImpLog,
                                            "Invalid window size 0x" + std::to_string(540 * scale)}));
    EXPECT_THAT(records, Contains(LogRecord{kDomain, G_LOG_LEVEL_WARNING, testing::kImpLog,
                                            "Invalid window size " + std::to_string(960 * scale) + "x0"}));
  }
}

TEST_F(WindowLayoutTest, EachSizeIsAskedForOnceUntilRequestsLayoutOrAdaptiveResolutionChanges) {
  auto client = attach();
  allocate(480, 270);
  allocate(480, 270);
  g_object_notify(G_OBJECT(stack()), "scale-factor");
  EXPECT_THAT(requests(), ElementsAre(one_head(480, 270)));

  // "requests-layout" off and on again: the same size is asked for again.
  viewer()->set_requests_layout(false);
  allocate(480, 270);
  viewer()->set_requests_layout(true);
  allocate(480, 270);
  EXPECT_THAT(requests(), ElementsAre(one_head(480, 270), one_head(480, 270)));

  // Adaptive resolution on again asks at once; off, a new size asks nothing.
  vyx_standin_clear_calls();
  set_adaptive(client, false);
  allocate(500, 300);
  EXPECT_TRUE(requests().empty());
  set_adaptive(client, true);
  EXPECT_THAT(requests(), ElementsAre(one_head(500, 300)));
  allocate(500, 300);
  EXPECT_THAT(requests(), ElementsAre(one_head(500, 300)));
}

TEST_F(WindowLayoutTest, TheSizeIsScaledOnlyWithHighPixelDensity) {
  if (!scale_two()) GTEST_SKIP() << "needs GDK_SCALE=2 (the test's registration sets it)";
  attach();
  struct Row {
    bool density;
    const char* layout;
  };
  for (const Row& row : {Row{false, "[primary 960x540+0+0 primary]"}, Row{true, "[primary 1920x1080+0+0 primary]"}}) {
    viewer()->set_high_pixel_density(row.density);
    priv().last_window_size.clear();
    vyx_standin_clear_calls();
    allocate(960, 540);
    EXPECT_THAT(requests(), ElementsAre(row.layout)) << row.density;
  }
}

TEST_F(WindowLayoutTest, TheResolutionLayoutAsksForTheSettingUnlessItHasAZero) {
  attach(false);
  struct Row {
    guint32 width;
    guint32 height;
    std::optional<std::string> layout;
  };
  const std::vector<Row> rows = {
      {1280, 720, one_head(1280, 720)}, {1, 1, one_head(1, 1)}, {0, 720, std::nullopt},
      {1280, 0, std::nullopt},          {0, 0, std::nullopt},
  };
  priv().last_window_size.take(33, 44);
  for (const Row& row : rows) {
    g_settings_set(state_.get(), "resolution", "(uu)", row.width, row.height);
    vyx_standin_clear_calls();
    viewer()->request_resolution_layout();
    if (row.layout)
      EXPECT_THAT(requests(), ElementsAre(*row.layout)) << row.width << "x" << row.height;
    else
      EXPECT_TRUE(requests().empty()) << row.width << "x" << row.height;
  }
  // The window size's memory is not touched.
  EXPECT_EQ(priv().last_window_size.width(), 33);
}

TEST_F(WindowLayoutTest, RequestsLayoutWrittenTrueAsksForTheResolutionOnlyWhereTheWindowDoesNot) {
  g_settings_set(state_.get(), "resolution", "(uu)", 1024u, 768u);
  // Without a client: stored and notified only.
  viewer()->set_requests_layout(false);
  EXPECT_EQ(notifications(viewer(), "requests-layout", [&] { viewer()->set_requests_layout(true); }), 1u);

  auto client = attach(false);
  viewer()->set_requests_layout(false);
  EXPECT_TRUE(requests().empty());
  viewer()->set_requests_layout(true);
  EXPECT_THAT(requests(), ElementsAre(one_head(1024, 768)));
  // An unchanged value does nothing.
  viewer()->set_requests_layout(true);
  EXPECT_THAT(requests(), ElementsAre(one_head(1024, 768)));

  // Adaptive resolution: the window's size decides, not the setting.
  set_adaptive(client, true);
  vyx_standin_clear_calls();
  viewer()->set_requests_layout(false);
  viewer()->set_requests_layout(true);
  EXPECT_TRUE(requests().empty());

  // Multi-monitor mode (a one-monitor layout that the server already has): nothing either.
  set_adaptive(client, false);
  const vyx::DisplayLayout single =
      vyx::DisplayLayout::new_({vyx::DisplayHead::new_("DUMMY0", vyx::Rect{0, 0, 800, 600}, true, 96)});
  vyx_standin_set(client.display().raw(), "layout", single.raw(), nullptr);
  viewer()->set_requests_layout(false);
  viewer()->set_multi_monitor_layout(single);
  ASSERT_TRUE(viewer()->multi_monitor());
  vyx_standin_clear_calls();
  viewer()->set_requests_layout(true);
  EXPECT_TRUE(requests().empty());
}

TEST_F(WindowLayoutTest, HighPixelDensityInOneWindowSetsTheScalingAndAsksAgain) {
  auto client = attach();
  allocate(960, 540);
  const int scale = scale_two() ? 2 : 1;
  vyx_standin_clear_calls();
  EXPECT_EQ(notifications(viewer(), "high-pixel-density", [&] { viewer()->set_high_pixel_density(true); }), 1u);
  EXPECT_TRUE(vyx_standin_display_get_scaling(client.display().raw()));
  EXPECT_THAT(requests(), ElementsAre(one_head(960 * scale, 540 * scale)));
  // Unchanged: nothing, not even a notification.
  EXPECT_EQ(notifications(viewer(), "high-pixel-density", [&] { viewer()->set_high_pixel_density(true); }), 0u);
  EXPECT_EQ(vyx_standin_count_calls("vyx_display_mapper_set_scaling"), 1u);

  // "requests-layout" off: the scaling follows, the layout is not asked for.
  viewer()->set_requests_layout(false);
  vyx_standin_clear_calls();
  viewer()->set_high_pixel_density(false);
  EXPECT_FALSE(vyx_standin_display_get_scaling(client.display().raw()));
  EXPECT_TRUE(requests().empty());

  // Without a client the value is stored and notified, and no SDK call is made.
  viewer()->set_client(std::nullopt);
  vyx_standin_clear_calls();
  EXPECT_EQ(notifications(viewer(), "high-pixel-density", [&] { viewer()->set_high_pixel_density(true); }), 1u);
  EXPECT_TRUE(viewer()->high_pixel_density());
  EXPECT_EQ(vyx_standin_count_calls(nullptr), 0u);
}

TEST_F(WindowLayoutTest, ANewLayoutMapsAllHeadsIntoTheFrameAndAMappingFailureIsOnlyLogged) {
  auto client = attach();
  int changed = 0;
  glib::connect(viewer(), "display-config-changed", viewer(), [&] { ++changed; });
  viewer()->set_high_pixel_density(true);
  vyx_standin_clear_calls();
  vyx_standin_notify(client.display().raw(), "layout");
  EXPECT_EQ(changed, 1);
  ASSERT_EQ(vyx_standin_display_get_n_mappings(client.display().raw()), 1u);
  VyxDisplayView* view = nullptr;
  guint32 head = 0;
  ASSERT_TRUE(vyx_standin_display_get_mapping(client.display().raw(), 0, &view, &head));
  GtkWidget* shown = vyx_standin_display_view_get_widget(view);
  ASSERT_TRUE(shown);
  EXPECT_EQ(gtk_widget_get_parent(shown), GTK_WIDGET(priv().primary_frame));
  EXPECT_EQ(vyx_standin_count_calls("vyx_display_mapper_set_scaling"), 1u);
  EXPECT_TRUE(vyx_standin_display_get_scaling(client.display().raw()));

  vyx_standin_clear_calls();
  log().take();
  vyx_standin_queue_error("vyx_display_mapper_map_all", G_IO_ERROR, G_IO_ERROR_FAILED, "mapper refused");
  vyx_standin_notify(client.display().raw(), "layout");
  EXPECT_THAT(log().take(kDomain),
              Contains(LogRecord{kDomain, G_LOG_LEVEL_WARNING, testing::kImpLog, "Mapping failed: mapper refused"}));
  EXPECT_EQ(vyx_standin_count_calls("vyx_display_mapper_set_scaling"), 0u);
  EXPECT_EQ(changed, 2);
}

}  // namespace layouts_test
}  // namespace
}  // namespace viewer::connection
