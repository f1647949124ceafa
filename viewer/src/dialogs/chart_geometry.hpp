#pragma once

// Where the bandwidth chart draws what: its grid with the value and time labels, the average
// line and the curve of the samples, as a pure function of the allocation, the label metrics
// and the chart's figures. The painter (VyxChart's draw handler) only strokes and fills it.
//
// The plot area runs from x 0 to W - text_width (the value labels sit right of it) and from
// y text_height (the axis maximum) down to H - bottom_margin (zero). Each step between two
// samples is a smooth S-curve; the curve drifts left by the fraction of a second since the last
// sample, so that it scrolls between samples.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace viewer::dialogs {

struct ChartPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ChartPoint&) const = default;
};

struct ChartSegment {
  ChartPoint from;
  ChartPoint to;
  bool operator==(const ChartSegment&) const = default;
};

// A label's text and where the top left corner of its layout goes.
struct ChartLabel {
  std::string text;
  ChartPoint at;
  bool operator==(const ChartLabel&) const = default;
};

// A cubic Bézier step from the previous point.
struct ChartCurveStep {
  ChartPoint control1;
  ChartPoint control2;
  ChartPoint end;
  bool operator==(const ChartCurveStep&) const = default;
};

struct ChartRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ChartRect&) const = default;
};

// A label's size in whole pixels.
struct ChartLabelSize {
  int width = 0;
  int height = 0;
};
using ChartLabelMeasure = std::function<ChartLabelSize(std::string_view text)>;

struct ChartInput {
  int width = 0;
  int height = 0;
  // Label metrics of the sample text, from the construction.
  int text_width = 0;
  int text_height = 0;
  int bottom_margin = 0;
  std::uint32_t axis_max = 10240;
  std::uint32_t average = 0;
  // Oldest first.
  std::span<const std::uint32_t> samples;
  // Seconds since the last sample (the drift).
  double since_last_sample = 0;
};

struct ChartGeometry {
  // Grid: dashed (2 on, 2 off) horizontal lines with their value labels, then dashed (offset
  // 1.5) vertical lines every ten seconds from 60 to 0 with their time labels.
  std::vector<ChartSegment> value_lines;
  std::vector<ChartLabel> value_labels;
  std::vector<ChartSegment> time_lines;
  std::vector<ChartLabel> time_labels;
  // Data: the dashed average line, then the curve, closed along the bottom and filled.
  ChartSegment average;
  ChartRect clip;
  ChartPoint curve_start;
  std::vector<ChartCurveStep> curve;
  ChartPoint bottom_right;
  ChartPoint bottom_left;
};

ChartGeometry chart_geometry(const ChartInput& input, const ChartLabelMeasure& measure);

// The two halves of chart_geometry, for a painter that keeps one while the other changes.
// chart_grid sets the grid (value_lines, value_labels, time_lines, time_labels) from the size,
// the label metrics and axis_max; chart_data sets the rest (the average line, the clip and the
// curve) from every figure of `input`, without measuring any label. Each leaves the other's
// members of `into` as they are.
void chart_grid(const ChartInput& input, const ChartLabelMeasure& measure, ChartGeometry& into);
void chart_data(const ChartInput& input, ChartGeometry& into);

}  // namespace viewer::dialogs
