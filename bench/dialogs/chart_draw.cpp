// bench chart_draw: draws per second of the bandwidth chart (its draw handler into a Cairo image
// surface of its size), with 62 non-zero samples and half a second into the drift between two
// samples, against a plain Cairo loop that paints a surface of the same size and strokes as many
// segments. Higher is better; the goal is a ratio of at least 0.5.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdint>

#include "bench/connectionviewer/session_bench.hpp"
#include "bench/ours_vs_base.hpp"
#include "common/glib/ref.hpp"
#include "viewer/src/app/object_types.hpp"
#include "viewer/src/app/resources.hpp"
#include "viewer/src/dialogs/vyx_chart.hpp"
#include "vyx-standin/control.h"
#include "vyx/client.hpp"

namespace {

using viewer::dialogs::VyxChart;

// The curve's segments: one between each two of the ring's samples.
constexpr int kSegments = 61;

struct Scene {
  GSubprocess* xvfb = nullptr;
  GtkWidget* window = nullptr;
  VyxChart* chart = nullptr;
  int width = 0;
  int height = 0;
};

Scene& scene() {
  static Scene instance;
  return instance;
}

void set_up() {
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  bench::switch_off_standin_demo();
  scene().xvfb = bench::start_xvfb();
  if (!viewer::app::register_resource_bundle()) bench::fail("no resource bundle");
  viewer::app::register_template_types();
  if (!gtk_init_check(nullptr, nullptr)) bench::fail("GTK could not start");

  Scene& s = scene();
  s.window = gtk_offscreen_window_new();
  auto chart = VyxChart::create();
  s.chart = chart.get();
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.chart));
  gtk_widget_show_all(s.window);
  bench::SessionBench::run_until([&] { return gtk_widget_is_drawable(GTK_WIDGET(s.chart)); }, "the chart is not shown");
  while (g_main_context_iteration(nullptr, FALSE)) {
  }

  // 62 samples of a varying, never zero rate over a driven clock, then half a second more.
  static std::int64_t now = 1000 * G_USEC_PER_SEC;
  s.chart->use_clock([] { return now; });
  static auto client = vyx::Client::builder().build();
  auto stats = client.stats();
  s.chart->start_sampling(stats);
  std::uint64_t bytes = 0;
  for (int i = 0; i < 62; ++i) {
    bytes += 40000 + static_cast<std::uint64_t>((i * 7919) % 60000);
    vyx_standin_set(stats.raw(), "bytes-received", static_cast<guint64>(bytes), nullptr);
    now += G_USEC_PER_SEC;
    s.chart->tick();
  }
  now += G_USEC_PER_SEC / 2;
  s.chart->tick();
  if (s.chart->model().samples()[0] == 0) bench::fail("the ring is not full");
  s.width = gtk_widget_get_allocated_width(GTK_WIDGET(s.chart));
  s.height = gtk_widget_get_allocated_height(GTK_WIDGET(s.chart));
}

void BM_ours(benchmark::State& state) {
  const Scene& s = scene();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width, s.height);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(GTK_WIDGET(s.chart), cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations());
}

void BM_base(benchmark::State& state) {
  const Scene& s = scene();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width, s.height);
  const double dx = static_cast<double>(s.width) / kSegments;
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, 0, s.height / 2.0);
    for (int i = 1; i <= kSegments; ++i) cairo_line_to(cr, i * dx, (i % 2 ? 0.25 : 0.75) * s.height);
    cairo_stroke(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ours)->Repetitions(5);
BENCHMARK(BM_base)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  set_up();
  const int status = corvanes::bench::run_ours_against_base("chart_draw", "draws/s", argc, argv);
  Scene& s = scene();
  gtk_widget_destroy(s.window);
  g_subprocess_force_exit(s.xvfb);
  g_subprocess_wait(s.xvfb, nullptr, nullptr);
  g_object_unref(s.xvfb);
  return status;
}
