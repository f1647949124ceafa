/*
 * Turns a chart's pixel size, axis maximum and samples into lines, labels, a clip rectangle and
 * curve points, and draws nothing itself. chart_grid lays out the grid and needs the caller's text
 * measurer; chart_data places the average and the curve. Both derive the same plot area from
 * ChartInput, with room for text at the right and top and a margin below. They write separate
 * fields of ChartGeometry, so either can be rerun alone.
 */
#include "viewer/src/dialogs/chart_geometry.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "common/glib/unique.hpp"
#include "viewer/src/base/translated_text.hpp"

namespace viewer::dialogs {
namespace {

// One horizontal grid line per this many pixels of height.
constexpr int kGridSpacing = 30;
// Vertical grid lines: one every ten seconds over the last minute.
constexpr int kTimeSteps = 6;
constexpr int kSecondsShown = 60;
// The curve's steps across the plot's width.
constexpr double kCurveSteps = 59;

std::string size_text(std::uint64_t bits) {
  corvanes::glib::Unique<gchar> text(g_format_size_full(bits, G_FORMAT_SIZE_BITS));
  return text.get();
}

}  // namespace

void chart_grid(const ChartInput& in, const ChartLabelMeasure& measure, ChartGeometry& g) {
  g.value_lines.clear();
  g.value_labels.clear();
  g.time_lines.clear();
  g.time_labels.clear();
  const int w = in.width;
  const int h = in.height;
  const int plot_right = w - in.text_width;
  const int plot_bottom = h - in.bottom_margin;
  const std::uint64_t axis = std::max<std::uint32_t>(in.axis_max, 1);

  // Horizontal lines with the value at each, from the axis maximum downwards.
  const int n = std::max((h - in.text_height) / kGridSpacing, 1);
  // Rounds to the nearest pixel and stays at least 1 in a tiny window: height 200 with text height
  // and margin 20 gives n = 6 and 160 / 6 = 26.67, so 27.
  const int step =
      std::max(static_cast<int>(std::trunc(static_cast<double>(h - in.text_height - in.bottom_margin) / n + 0.5)), 1);
  for (int i = 0; i < n; ++i) {
    const double y = in.text_height + static_cast<double>(i) * step;
    g.value_lines.push_back({{0, y + 0.5}, {static_cast<double>(plot_right + 5), y + 0.5}});
    // Multiplying before dividing keeps precision: axis 1000 and n = 6 give 1000, 834, 667. As i
    // stays below n, no line is labelled zero.
    std::string text = size_text(axis - static_cast<std::uint64_t>(i) * axis / static_cast<std::uint64_t>(n));
    const ChartLabelSize size = measure(text);
    g.value_labels.push_back({std::move(text), {static_cast<double>(plot_right + 5), y - size.height / 2 + 0.5}});
  }

  // Vertical lines, oldest (60 seconds ago) to newest (now).
  const double time_y = plot_bottom + 5;
  for (int k = 0; k <= kTimeSteps; ++k) {
    // Reaches 0 at the last line only while kSecondsShown equals 10 * kTimeSteps.
    const int seconds = kSecondsShown - 10 * k;
    const double x = k * plot_right / kTimeSteps;
    g.time_lines.push_back({{x, static_cast<double>(in.text_height)}, {x, time_y}});
    // The oldest label starts at its line, x = 0; centred like the others, it would be cut off at
    // the left edge.
    if (seconds == kSecondsShown) {
      g.time_labels.push_back({base::translated_text("{} seconds", seconds), {x, time_y}});
    } else {
      std::string text = std::to_string(seconds);
      const ChartLabelSize size = measure(text);
      g.time_labels.push_back({std::move(text), {x - size.width / 2, time_y}});
    }
  }
}

void chart_data(const ChartInput& in, ChartGeometry& g) {
  const int plot_right = in.width - in.text_width;
  const int plot_bottom = in.height - in.bottom_margin;
  const int plot_h = plot_bottom - in.text_height;
  const std::uint64_t axis = std::max<std::uint32_t>(in.axis_max, 1);

  // The average, placed with 64-bit integers as the figures are whole bits per second.
  const auto average_rise = static_cast<std::int64_t>(in.average) * plot_h / static_cast<std::int64_t>(axis);
  const double average_y = static_cast<double>(plot_bottom - average_rise);
  g.average = {{0, average_y}, {static_cast<double>(plot_right), average_y}};

  g.clip = {0, static_cast<double>(in.text_height - 1), static_cast<double>(plot_right + 1),
            static_cast<double>(plot_h + 2)};
  const double dx = static_cast<double>(plot_right) / kCurveSteps;
  // Slides the curve left by a fraction of a sample step as time passes: 0.5 with dx = 10 moves it
  // 5 pixels.
  const double shift = in.since_last_sample * dx;
  auto y_of = [&](std::uint32_t v) {
    // Pixel y grows downwards, so 0 lands on plot_bottom and the axis maximum on text_height.
    return plot_bottom - static_cast<double>(v) / static_cast<double>(axis) * plot_h;
  };
  g.curve_start = {};
  g.curve.clear();
  if (!in.samples.empty()) {
    g.curve_start = {0, y_of(in.samples[0])};
    ChartPoint previous = g.curve_start;
    for (std::size_t j = 1; j < in.samples.size(); ++j) {
      // Both control points share this x, halfway between neighbouring samples from j = 2 on, so
      // segments join with horizontal tangents.
      const double control_x = (static_cast<double>(j) - 1.5) * dx - shift;
      const ChartPoint end{(static_cast<double>(j) - 1) * dx - shift, y_of(in.samples[j])};
      g.curve.push_back({{control_x, previous.y}, {control_x, end.y}, end});
      previous = end;
    }
  }
  g.bottom_right = {static_cast<double>(plot_right + 1), static_cast<double>(plot_bottom + 2)};
  g.bottom_left = {0, static_cast<double>(plot_bottom + 2)};
}

ChartGeometry chart_geometry(const ChartInput& in, const ChartLabelMeasure& measure) {
  ChartGeometry g;
  chart_grid(in, measure, g);
  chart_data(in, g);
  return g;
}

}  // namespace viewer::dialogs
