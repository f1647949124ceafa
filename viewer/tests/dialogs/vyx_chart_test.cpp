// The bandwidth chart as a widget on the test display: sampling the stand-in's statistics over a
// clock the test drives, its properties and their notifications, its warnings, its size, and what
// it paints (opaque test colours, probed pixel by pixel; the picture is kept as an artefact).

#include "viewer/src/dialogs/vyx_chart.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "viewer/src/dialogs/chart_geometry.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx-standin/control.h"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using ::testing::Contains;
using ::testing::Not;
using viewer::testing::LogRecord;

constexpr std::int64_t kSecond = G_USEC_PER_SEC;

// Opaque colours, one for each part of the picture.
constexpr const char* kTestColours =
    "chart { background-color: #204080; color: #ff0000; }\n"
    "chart .bandwidth { color: #00ff00; }\n"
    "chart .bandwidth:hover { color: #0000ff; }\n"
    "chart .average { color: #ffff00; }\n";
constexpr std::uint32_t kBackground = 0xff204080;
constexpr std::uint32_t kGrid = 0xffff0000;
constexpr std::uint32_t kFill = 0xff0000ff;

std::uint32_t red(std::uint32_t p) { return (p >> 16) & 0xff; }
std::uint32_t green(std::uint32_t p) { return (p >> 8) & 0xff; }
std::uint32_t blue(std::uint32_t p) { return p & 0xff; }
bool outline_like(std::uint32_t p) { return green(p) >= 0x80 && green(p) > red(p) && green(p) > blue(p); }
bool average_like(std::uint32_t p) { return red(p) >= 0x60 && green(p) >= 0x60 && blue(p) < 0x60; }

// A picture of the chart drawn through its draw handler, on a target of `scale` pixels per unit
// (its pixels count from 0 to the allocation times the scale). Drawn `direct`ly, the chart draws
// on a recording surface, which it draws every part on without keeping any, and the recording is
// played onto the picture.
class Picture {
 public:
  enum class Drawn { kept, direct };
  Picture(GtkWidget* widget, int scale = 1, Drawn drawn = Drawn::kept) {
    width_ = gtk_widget_get_allocated_width(widget) * scale;
    height_ = gtk_widget_get_allocated_height(widget) * scale;
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
    cairo_surface_set_device_scale(surface_, scale, scale);
    cairo_t* cr = cairo_create(surface_);
    if (drawn == Drawn::kept) {
      gtk_widget_draw(widget, cr);
    } else {
      cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
      cairo_t* recorder = cairo_create(recording);
      gtk_widget_draw(widget, recorder);
      cairo_destroy(recorder);
      cairo_set_source_surface(cr, recording, 0, 0);
      cairo_paint(cr);
      cairo_surface_destroy(recording);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
  }
  ~Picture() { cairo_surface_destroy(surface_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  std::uint32_t at(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    return *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface_) + x * 4);
  }
  int count(bool (*match)(std::uint32_t)) const {
    int n = 0;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) n += match(at(x, y)) ? 1 : 0;
    return n;
  }
  // Whether a pixel in the rectangle matches.
  bool any(int x0, int y0, int x1, int y1, bool (*match)(std::uint32_t)) const {
    for (int y = std::max(y0, 0); y < std::min(y1, height_); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x)
        if (match(at(x, y))) return true;
    return false;
  }
  // The number of pixels that differ from `other`'s (a picture of another size differs in all).
  int differences(const Picture& other) const {
    if (width_ != other.width_ || height_ != other.height_) return width_ * height_;
    int n = 0;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) n += at(x, y) != other.at(x, y) ? 1 : 0;
    return n;
  }
  void save(const std::string& name) const {
    g_mkdir_with_parents(VYX_TEST_ARTEFACT_DIR, 0755);
    EXPECT_EQ(cairo_surface_write_to_png(surface_, (std::string(VYX_TEST_ARTEFACT_DIR) + "/" + name).c_str()),
              CAIRO_STATUS_SUCCESS);
  }

 private:
  int width_ = 0;
  int height_ = 0;
  cairo_surface_t* surface_ = nullptr;
};

class ChartTest : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    SessionDialogTest::SetUp();
    if (IsSkipped()) return;
    chart_ = VyxChart::create();
    chart_->use_clock([this] { return now_; });
  }
  void TearDown() override {
    chart_ = {};
    clients_.clear();
    SessionDialogTest::TearDown();
  }

  // The statistics of a new connected client, their byte counter at `bytes`.
  vyx::Stats new_stats(std::uint64_t bytes = 0) {
    clients_.push_back(new_client());
    auto stats = clients_.back().stats();
    set_bytes(stats, bytes);
    return stats;
  }
  static void set_bytes(const vyx::Stats& stats, std::uint64_t bytes) {
    vyx_standin_set(stats.raw(), "bytes-received", static_cast<guint64>(bytes), nullptr);
  }
  // The clock moves on by `us`; then the chart's tick runs.
  void advance_and_tick(std::int64_t us) {
    now_ += us;
    chart_->tick();
  }
  guint property(const char* name) {
    guint value = 0;
    g_object_get(chart_.get(), name, &value, nullptr);
    return value;
  }

  std::int64_t now_ = 1000 * kSecond;
  glib::Ref<VyxChart> chart_;
  std::vector<vyx::Client> clients_;
};

// Records the property notifications of the chart.
struct Notifications {
  std::vector<std::string> names;
  static void on_notify(GObject*, GParamSpec* pspec, gpointer data) {
    static_cast<Notifications*>(data)->names.push_back(pspec->name);
  }
};

TEST_F(ChartTest, SamplesOnceASecondAndAnnouncesWhatChanged) {
  Notifications seen;
  g_signal_connect(chart_.get(), "notify", G_CALLBACK(Notifications::on_notify), &seen);
  auto stats = new_stats(1000);
  chart_->start_sampling(stats);
  EXPECT_TRUE(chart_->sampling());

  // Less than a second: no sample, only the drift.
  set_bytes(stats, 1000 + 12500);
  advance_and_tick(kSecond - 1);
  EXPECT_EQ(chart_->since_last_sample(), kSecond - 1);
  EXPECT_EQ(property("bandwidth"), 0u);
  EXPECT_TRUE(seen.names.empty());

  advance_and_tick(1);
  EXPECT_EQ(chart_->since_last_sample(), 0);
  EXPECT_EQ(property("bandwidth"), 100000u);
  EXPECT_EQ(property("average"), 100000u / 62);
  EXPECT_EQ(property("peak"), 100000u);
  EXPECT_THAT(seen.names, ::testing::ElementsAre("bandwidth", "average", "peak"));
  EXPECT_EQ(chart_->model().axis_max(), 200000u);

  // A lower rate: the peak stays and is not announced.
  seen.names.clear();
  set_bytes(stats, 1000 + 12500 + 1250);
  advance_and_tick(kSecond);
  EXPECT_EQ(property("bandwidth"), 10000u);
  EXPECT_EQ(property("peak"), 100000u);
  EXPECT_THAT(seen.names, ::testing::ElementsAre("bandwidth", "average"));

  // The same rate over a longer interval: the samples count per second.
  seen.names.clear();
  set_bytes(stats, 1000 + 12500 + 1250 + 2500);
  advance_and_tick(2 * kSecond);
  EXPECT_EQ(property("bandwidth"), 10000u);
  EXPECT_THAT(seen.names, Not(Contains("bandwidth")));
}

TEST_F(ChartTest, TheSameStatisticsAgainChangeNothingAndNewOnesCountFromTheirStart) {
  auto first = new_stats(1000);
  chart_->start_sampling(first);
  EXPECT_THAT(log().take(), Contains(LogRecord{"VYX:viewer", G_LOG_LEVEL_DEBUG, "viewer::chart",
                                               "Starting to sample data for chart"}));
  set_bytes(first, 1000 + 12500);
  advance_and_tick(kSecond);
  ASSERT_EQ(property("bandwidth"), 100000u);

  // 125 bytes arrive; the same object again neither restarts the timing nor the count.
  set_bytes(first, 1000 + 12500 + 125);
  advance_and_tick(kSecond * 6 / 10);
  chart_->start_sampling(first);
  EXPECT_TRUE(log().take().empty());
  advance_and_tick(kSecond * 6 / 10);
  EXPECT_EQ(chart_->since_last_sample(), 0) << "the timing was restarted";
  EXPECT_EQ(property("bandwidth"), 833u) << "the count was restarted";  // 1000 bits over 1.2 s

  // Another object: what it received before the start does not count.
  auto second = new_stats(5000);
  chart_->start_sampling(second);
  EXPECT_THAT(log().take(), Contains(LogRecord{"VYX:viewer", G_LOG_LEVEL_DEBUG, "viewer::chart",
                                               "Starting to sample data for chart"}));
  set_bytes(second, 5000 + 250);
  set_bytes(first, 99999);
  advance_and_tick(kSecond);
  EXPECT_EQ(property("bandwidth"), 2000u);
  // History, peak and axis stay.
  const auto& samples = chart_->model().samples();
  EXPECT_EQ(samples[59], 100000u);
  EXPECT_EQ(samples[60], 833u);
  EXPECT_EQ(samples[61], 2000u);
  EXPECT_EQ(property("peak"), 100000u);
  EXPECT_EQ(chart_->model().axis_max(), 200000u);
}

TEST_F(ChartTest, TheTimerSamplesOnItsOwn) {
  auto stats = new_stats();
  chart_->start_sampling(stats);
  set_bytes(stats, 125);
  now_ += kSecond;
  EXPECT_TRUE(run_until([&] { return property("bandwidth") == 1000u; }));
}

TEST_F(ChartTest, WithoutStatisticsATickWarnsAndChangesNothing) {
  advance_and_tick(kSecond);
  EXPECT_THAT(log().take(),
              Contains(LogRecord{"VYX:viewer", G_LOG_LEVEL_WARNING, "viewer::chart", "Chart stats not available"}));
  EXPECT_EQ(property("bandwidth"), 0u);
  EXPECT_EQ(chart_->model().samples(), ChartModel::Ring{});
  EXPECT_FALSE(chart_->sampling());
}

TEST_F(ChartTest, ItsSizeComesFromTheLabelText) {
  EXPECT_GT(chart_->text_width(), 20);
  EXPECT_GT(chart_->text_height(), 3);
  EXPECT_EQ(chart_->bottom_margin(), chart_->text_height() + 9);
  // GTK asks only a visible widget.
  gtk_widget_show(GTK_WIDGET(chart_.get()));
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_width(GTK_WIDGET(chart_.get()), &minimum, &natural);
  EXPECT_EQ(minimum, 420);
  EXPECT_EQ(natural, 420);
  gtk_widget_get_preferred_height(GTK_WIDGET(chart_.get()), &minimum, &natural);
  EXPECT_EQ(minimum, chart_->text_height() + chart_->bottom_margin() + 60);
  EXPECT_EQ(natural, minimum);
}

TEST_F(ChartTest, ItsFiguresCannotBeWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GObjectClass* klass = G_OBJECT_GET_CLASS(chart_.get());
  GParamSpec* bandwidth = g_object_class_find_property(klass, "bandwidth");
  ASSERT_NE(bandwidth, nullptr);
  EXPECT_FALSE(bandwidth->flags & G_PARAM_WRITABLE);
  auto write_directly = [&] {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_UINT);
    klass->set_property(G_OBJECT(chart_.get()), 1, &value, bandwidth);
  };
  EXPECT_DEATH(write_directly(), "missing setter for property bandwidth");
  auto read_unknown = [&] {
    GParamSpec* other = g_param_spec_uint("other", nullptr, nullptr, 0, 1, 0, G_PARAM_READABLE);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_UINT);
    klass->get_property(G_OBJECT(chart_.get()), 4, &value, other);
  };
  EXPECT_DEATH(read_unknown(), "property not defined other");
}

// ---- Painting ----------------------------------------------------------------------------

constexpr int kWidth = 472;
constexpr int kHeight = 200;

class ChartPaintTest : public ChartTest {
 protected:
  void SetUp() override {
    ChartTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(window_ = show(chart_.get()));
  }
  void TearDown() override {
    ring_stats_.reset();
    ChartTest::TearDown();
  }

  // Shows `chart` with the test colours at kWidth x kHeight (unless it asks for another size) in an
  // offscreen window of its own, and waits until the window painted it.
  GtkWidget* show(VyxChart* chart) {
    add_style(chart, kTestColours, GTK_STYLE_PROVIDER_PRIORITY_USER);
    GtkWidget* window = adopt_toplevel(gtk_offscreen_window_new());
    int width = 0;
    int height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(chart), &width, &height);
    if (width < 0 && height < 0) gtk_widget_set_size_request(GTK_WIDGET(chart), kWidth, kHeight);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(chart));
    int draws = 0;
    auto count = +[](GtkWidget*, cairo_t*, gpointer data) {
      ++*static_cast<int*>(data);
      return FALSE;
    };
    const gulong handler = g_signal_connect(chart, "draw", G_CALLBACK(count), &draws);
    gtk_widget_show_all(window);
    // Once the window painted it, the chart has its style.
    EXPECT_TRUE(run_until([&] { return gtk_widget_is_drawable(GTK_WIDGET(chart)) && draws > 0; }));
    g_signal_handler_disconnect(chart, handler);
    drain();
    gtk_widget_get_size_request(GTK_WIDGET(chart), &width, &height);
    EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(chart)), width);
    EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(chart)), height);
    return window;
  }
  static void add_style(VyxChart* chart, const char* css, guint priority) {
    GtkCssProvider* provider = gtk_css_provider_new();
    ASSERT_TRUE(gtk_css_provider_load_from_data(provider, css, -1, nullptr));
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(chart)), GTK_STYLE_PROVIDER(provider),
                                   priority);
    g_object_unref(provider);
  }

  // 31 seconds without traffic, 26 at 100 kb/s, then a rise to 180 kb/s: axis 200000. `also`
  // samples the same.
  void fill_ring(VyxChart* also = nullptr) {
    ring_stats_ = new_stats();
    chart_->start_sampling(*ring_stats_);
    if (also) also->start_sampling(*ring_stats_);
    for (int i = 0; i < 62; ++i) {
      const std::uint64_t rates[] = {13750, 15625, 17500, 20000, 22500};
      ring_bytes_ += i < 31 ? 0 : i < 57 ? 12500 : rates[i - 57];
      set_bytes(*ring_stats_, ring_bytes_);
      advance_and_tick(kSecond);
      if (also) also->tick();
    }
    ASSERT_EQ(chart_->model().axis_max(), 200000u);
    ASSERT_EQ(chart_->model().samples()[40], 100000u);
    ASSERT_EQ(chart_->model().samples()[61], 180000u);
  }

  // Where the chart puts what, for the current figures.
  ChartGeometry geometry() {
    ChartInput in;
    in.width = kWidth;
    in.height = kHeight;
    in.text_width = chart_->text_width();
    in.text_height = chart_->text_height();
    in.bottom_margin = chart_->bottom_margin();
    in.axis_max = chart_->model().axis_max();
    in.average = chart_->model().average();
    in.samples = chart_->model().samples();
    in.since_last_sample = static_cast<double>(chart_->since_last_sample()) / kSecond;
    return chart_geometry(in, [](std::string_view) { return ChartLabelSize{}; });
  }
  int plot_right() { return kWidth - chart_->text_width(); }
  int plot_bottom() { return kHeight - chart_->bottom_margin(); }
  int plot_height() { return plot_bottom() - chart_->text_height(); }

  // The first column of the row whose pixel is the fill colour.
  int first_fill(const Picture& picture, int y) {
    for (int x = 0; x < plot_right(); ++x)
      if (picture.at(x, y) == kFill) return x;
    return -1;
  }

  GtkWidget* window_ = nullptr;
  // What fill_ring sampled, and the byte count it reached.
  std::optional<vyx::Stats> ring_stats_;
  std::uint64_t ring_bytes_ = 0;
};

TEST_F(ChartPaintTest, BackgroundGridAverageAndCurve) {
  fill_ring();
  const ChartGeometry g = geometry();
  const Picture picture(GTK_WIDGET(chart_.get()));
  picture.save("chart.png");
  const int th = chart_->text_height();
  const int step = static_cast<int>(g.value_lines[1].from.y - g.value_lines[0].from.y);

  // Background between the grid lines, above the empty first half of the curve.
  EXPECT_EQ(picture.at(plot_right() / 12, th + step / 2), kBackground);
  // The top grid line lies on pixel row th: two pixels on, two off.
  EXPECT_EQ(picture.at(8, th), kGrid);
  EXPECT_EQ(picture.at(9, th), kGrid);
  EXPECT_EQ(picture.at(10, th), kBackground);
  EXPECT_EQ(picture.at(11, th), kBackground);
  EXPECT_EQ(picture.at(12, th), kGrid);
  // Value labels right of the plot, time labels below it.
  EXPECT_TRUE(picture.any(plot_right() + 5, 0, kWidth, th + step, [](std::uint32_t p) { return red(p) >= 0x80; }));
  EXPECT_TRUE(
      picture.any(0, plot_bottom() + 5, plot_right() / 6, kHeight, [](std::uint32_t p) { return red(p) >= 0x80; }));

  // The fill under the curve at 100 kb/s, half of the axis.
  const int x = plot_right() * 5 / 6 - 3;
  const int level = plot_bottom() - plot_height() / 2;
  EXPECT_EQ(picture.at(x, plot_bottom() - plot_height() / 4), kFill);
  EXPECT_THAT(picture.at(x, level - 3), ::testing::AnyOf(kBackground, kGrid));
  // The outline on it.
  EXPECT_TRUE(picture.any(x, level - 2, x + 1, level + 2, outline_like));
  // The curve rises at the right edge: the fill reaches above the 100 kb/s level there.
  EXPECT_EQ(picture.at(plot_right() - 1, level - 10), kFill);

  // The average line, dashed 5 on, 5 off, where the curve is empty.
  const int average_y = static_cast<int>(g.average.from.y);
  EXPECT_TRUE(picture.any(2, average_y - 1, 3, average_y + 1, average_like));
  EXPECT_FALSE(picture.any(7, average_y - 1, 8, average_y + 1, average_like));
  EXPECT_TRUE(picture.any(12, average_y - 1, 13, average_y + 1, average_like));
}

TEST_F(ChartPaintTest, AnInsensitiveChartDrawsNoData) {
  fill_ring();
  gtk_widget_set_sensitive(GTK_WIDGET(chart_.get()), FALSE);
  const Picture picture(GTK_WIDGET(chart_.get()));
  EXPECT_EQ(picture.count([](std::uint32_t p) { return p == kFill; }), 0);
  EXPECT_EQ(picture.count(outline_like), 0);
  EXPECT_EQ(picture.count(average_like), 0);
  // Background and grid as before.
  EXPECT_EQ(picture.at(plot_right() / 12, chart_->text_height() + 5), kBackground);
  EXPECT_EQ(picture.at(8, chart_->text_height()), kGrid);
}

TEST_F(ChartPaintTest, ANewStyleIsPaintedAtOnce) {
  fill_ring();
  const int x = plot_right() * 5 / 6 - 3;
  const int y = plot_bottom() - plot_height() / 4;
  EXPECT_EQ(Picture(GTK_WIDGET(chart_.get())).at(x, y), kFill);
  GtkCssProvider* provider = gtk_css_provider_new();
  ASSERT_TRUE(gtk_css_provider_load_from_data(
      provider, "chart { color: #00ffff; } chart .bandwidth:hover { color: #ff00ff; }", -1, nullptr));
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(chart_.get())), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_USER + 1);
  g_object_unref(provider);
  drain();
  const Picture restyled(GTK_WIDGET(chart_.get()));
  EXPECT_EQ(restyled.at(x, y), 0xffff00ffu);
  EXPECT_EQ(restyled.at(8, chart_->text_height()), 0xff00ffffu);
}

TEST_F(ChartPaintTest, TheCurveDriftsLeftBetweenSamples) {
  fill_ring();
  // Halfway up the step from nothing to 100 kb/s, between the 31st and 32nd samples.
  const int y = plot_bottom() - plot_height() / 4;
  const int at_sample = first_fill(Picture(GTK_WIDGET(chart_.get())), y);
  ASSERT_GT(at_sample, 0);

  advance_and_tick(kSecond / 2);
  EXPECT_EQ(chart_->since_last_sample(), kSecond / 2);
  EXPECT_EQ(chart_->model().samples()[61], 180000u) << "no sample within the second";
  const Picture drifted(GTK_WIDGET(chart_.get()));
  drifted.save("chart_drift.png");
  const double half_step = plot_right() / 59.0 / 2;
  EXPECT_NEAR(at_sample - first_fill(drifted, y), half_step, 1.5);
}

// The chart keeps its grid with the labels' layouts, the grid and the average line drawn, and its
// curve between draws. After each change a chart drawn before it paints exactly what a chart shown
// and drawn only now does, whether or not a frame (which brings a new style to the widget) came in
// between.
TEST_F(ChartPaintTest, WhatItKeepsBetweenDrawsFollowsEveryChange) {
  struct Change {
    const char* name;
    std::function<void(VyxChart*)> apply;
    // Seconds the clock moves on before both charts tick; none: no tick.
    std::optional<double> tick;
    // Whether to wait until both widgets heard of their new style (a frame came).
    bool restyled = false;
  };
  std::uint64_t bytes = 0;
  vyx::Stats stats = new_stats();
  const std::vector<Change> changes{
      {"a sample that raises the axis",
       [&](VyxChart* chart) {
         if (chart == chart_.get()) bytes += 100000;
         set_bytes(stats, bytes);
       },
       1.0},
      // The oldest sample's rate again: the average and the axis stay, the curve moves.
      {"a sample of the oldest one's rate",
       [&](VyxChart* chart) {
         if (chart == chart_.get()) bytes += 2500;
         set_bytes(stats, bytes);
       },
       1.0},
      // 180 kb/s: the average line moves up, the axis stays at 200000.
      {"a sample that moves the average only",
       [&](VyxChart* chart) {
         if (chart == chart_.get()) bytes += 22500;
         set_bytes(stats, bytes);
       },
       1.0},
      {"a quarter of a second of drift", [](VyxChart*) {}, 0.25},
      {"a taller allocation",
       [](VyxChart* chart) { gtk_widget_set_size_request(GTK_WIDGET(chart), kWidth, kHeight + 70); }, 0.0},
      {"a narrower allocation",
       [](VyxChart* chart) { gtk_widget_set_size_request(GTK_WIDGET(chart), kWidth - 40, kHeight); }, 0.0},
      {"a larger font",
       [](VyxChart* chart) { add_style(chart, "chart { font-size: 24px; }", GTK_STYLE_PROVIDER_PRIORITY_USER + 1); },
       std::nullopt, true},
      {"new colours",
       [](VyxChart* chart) {
         add_style(chart,
                   "chart { color: #00ffff; } chart .average { color: #ff8000; } chart .bandwidth { color: #ffffff; }",
                   GTK_STYLE_PROVIDER_PRIORITY_USER + 1);
       },
       std::nullopt},
      {"insensitive", [](VyxChart* chart) { gtk_widget_set_sensitive(GTK_WIDGET(chart), FALSE); }, std::nullopt},
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    SCOPED_TRACE(change.name);
    // `chart_` is shown and drawn before the change, `fresh` only after it; both see the same figures.
    chart_ = VyxChart::create();
    chart_->use_clock([this] { return now_; });
    ASSERT_NO_FATAL_FAILURE(show(chart_.get()));
    auto fresh = VyxChart::create();
    fresh->use_clock([this] { return now_; });
    chart_->start_sampling(stats);
    fresh->start_sampling(stats);
    for (int s = 0; s < 62; ++s) {
      bytes += s < 10 || s >= 40 ? 2500 : 12500;
      set_bytes(stats, bytes);
      now_ += kSecond;
      chart_->tick();
      fresh->tick();
    }
    const Picture before(GTK_WIDGET(chart_.get()));
    EXPECT_EQ(Picture(GTK_WIDGET(chart_.get())).differences(before), 0) << "a second draw differs from the first";

    int restyles = 0;
    auto count = +[](GtkWidget*, gpointer data) { ++*static_cast<int*>(data); };
    const gulong handler = g_signal_connect(chart_.get(), "style-updated", G_CALLBACK(count), &restyles);
    change.apply(chart_.get());
    change.apply(fresh.get());
    if (change.restyled) {
      EXPECT_TRUE(run_until([&] { return restyles > 0; }));
    }
    g_signal_handler_disconnect(chart_.get(), handler);
    if (change.tick) {
      now_ += static_cast<std::int64_t>(*change.tick * kSecond);
      chart_->tick();
      fresh->tick();
      drain();
    }
    ASSERT_NO_FATAL_FAILURE(show(fresh.get()));
    auto allocated_as_requested = [](VyxChart* chart) {
      int width = 0;
      int height = 0;
      gtk_widget_get_size_request(GTK_WIDGET(chart), &width, &height);
      return gtk_widget_get_allocated_width(GTK_WIDGET(chart)) == width &&
             gtk_widget_get_allocated_height(GTK_WIDGET(chart)) == height;
    };
    ASSERT_TRUE(run_until([&] { return allocated_as_requested(chart_.get()) && allocated_as_requested(fresh.get()); }));

    const Picture kept(GTK_WIDGET(chart_.get()));
    const Picture drawn_afresh(GTK_WIDGET(fresh.get()));
    EXPECT_GT(kept.differences(before), 0) << "the change shows nothing";
    EXPECT_EQ(kept.differences(drawn_afresh), 0);
    if (kept.differences(drawn_afresh) != 0) {
      kept.save("chart_kept.png");
      drawn_afresh.save("chart_afresh.png");
    }
  }
}

// The grid and the average line are kept drawn between draws, which paints the pixels of drawing
// them at each draw. A change that moves or recolours them shows at the very next draw, with no
// frame in between unless the change needs one (a new style reaches the widget with it).
TEST_F(ChartPaintTest, WhatItKeepsDrawnShowsEveryChangeAtTheNextDraw) {
  fill_ring();
  GtkWidget* chart = GTK_WIDGET(chart_.get());
  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Change> changes{
      {"a new grid colour",
       [&] {
         add_style(chart_.get(), "chart { color: #00ffff; }", GTK_STYLE_PROVIDER_PRIORITY_USER + 1);
         drain();
       }},
      {"a new average colour",
       [&] {
         add_style(chart_.get(), "chart .average { color: #ff8000; }", GTK_STYLE_PROVIDER_PRIORITY_USER + 2);
         drain();
       }},
      // 180 kb/s again: the average line moves up, the axis stays at 200000.
      {"a sample that moves the average only",
       [&] {
         ring_bytes_ += 22500;
         set_bytes(*ring_stats_, ring_bytes_);
         advance_and_tick(kSecond);
         ASSERT_EQ(chart_->model().axis_max(), 200000u);
       }},
      {"insensitive", [&] { gtk_widget_set_sensitive(chart, FALSE); }},
      // 400 kb/s: new value labels, and no average line to tell.
      {"a sample that raises the axis of an insensitive chart",
       [&] {
         ring_bytes_ += 50000;
         set_bytes(*ring_stats_, ring_bytes_);
         advance_and_tick(kSecond);
         ASSERT_EQ(chart_->model().axis_max(), 500000u);
       }},
      {"sensitive again", [&] { gtk_widget_set_sensitive(chart, TRUE); }},
  };
  auto previous = std::make_unique<Picture>(chart);
  EXPECT_EQ(previous->differences(Picture(chart, 1, Picture::Drawn::direct)), 0);
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    ASSERT_NO_FATAL_FAILURE(change.apply());
    auto kept = std::make_unique<Picture>(chart);
    EXPECT_GT(kept->differences(*previous), 0) << "the change shows nothing";
    EXPECT_EQ(kept->differences(Picture(chart, 1, Picture::Drawn::direct)), 0);
    previous = std::move(kept);
  }
}

// The grid and the average line are kept drawn for the target's scale: a target of another scale
// shows them drawn for it at the next draw.
TEST_F(ChartPaintTest, WhatItKeepsDrawnFollowsTheTargetsScale) {
  auto fresh = VyxChart::create();
  fresh->use_clock([this] { return now_; });
  fill_ring(fresh.get());
  ASSERT_NO_FATAL_FAILURE(show(fresh.get()));
  GtkWidget* chart = GTK_WIDGET(chart_.get());
  const int th = chart_->text_height();

  const Picture at_1(chart);
  const Picture at_2(chart, 2);
  // The top grid line, two units on and two off, covers rows 2 th and 2 th + 1.
  EXPECT_EQ(at_2.at(16, 2 * th), kGrid);
  EXPECT_EQ(at_2.at(19, 2 * th + 1), kGrid);
  EXPECT_EQ(at_2.at(20, 2 * th), kBackground);
  EXPECT_EQ(at_2.differences(Picture(GTK_WIDGET(fresh.get()), 2)), 0);
  EXPECT_EQ(Picture(chart).differences(at_1), 0);
}

}  // namespace
}  // namespace viewer::dialogs
