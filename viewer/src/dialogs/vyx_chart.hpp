#pragma once

// The bandwidth chart of the streaming metrics dialog (class "VyxChart", a GtkWidget with the CSS
// name "chart"); "bandwidth", "average" and "peak" are read-only.
//
// Once given the session's statistics (start_sampling) it samples their byte counter once a
// second, keeps the last 62 samples (ChartModel) and redraws ten times a second, so that the
// curve scrolls between samples. The arithmetic is ChartModel's, the layout chart_geometry's;
// the widget measures, times and paints.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>

#include "common/glib/ref.hpp"
#include "viewer/src/dialogs/chart_model.hpp"
#include "vyx/stats.hpp"

namespace viewer::dialogs {

struct VyxChart {
  GtkWidget parent_instance;

  // Monotonic microseconds.
  using Clock = std::function<std::int64_t()>;

  // A new chart with no statistics: it draws an empty grid.
  static corvanes::glib::Ref<VyxChart> create();

  // Starts sampling `stats`; the same object again changes nothing. With another object the
  // next sample counts only what it receives from now on; history, figures and axis stay.
  void start_sampling(const vyx::Stats& stats);

  // What the 100 ms timer runs: when a second or more passed since the last sample, samples;
  // queues a redraw.
  void tick();

  // The monotonic clock the chart times its samples by (g_get_monotonic_time unless replaced);
  // tests drive it.
  void use_clock(Clock clock);

  const ChartModel& model() const;
  // Microseconds between the last sample and the latest tick.
  std::int64_t since_last_sample() const;
  // Whether the redraw timer is installed.
  bool sampling() const;
  // The label metrics measured at construction: width and height of "99999 Mb/s" at the
  // chart's label scale, and the bottom margin.
  int text_width() const;
  int text_height() const;
  int bottom_margin() const;
};

struct VyxChartClass {
  GtkWidgetClass parent_class;
};

GType vyx_chart_get_type();

}  // namespace viewer::dialogs
