// The bandwidth chart's arithmetic (ChartModel) and its geometry (chart_geometry), exactly, without
// a display.

#include "viewer/src/dialogs/chart_model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/src/dialogs/chart_geometry.hpp"

namespace viewer::dialogs {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;

// Takes one sample of `counter` one second after the previous one; answers the new value.
std::uint32_t sample_after_a_second(ChartModel& model, std::uint64_t counter) {
  const auto outcome = model.sample(counter, 1.0);
  EXPECT_EQ(outcome.result, ChartModel::SampleResult::taken);
  return model.bandwidth();
}

TEST(ChartModel, CountsTheBytesSinceTheStartAcrossMultiplesOf2To32) {
  struct Case {
    std::uint64_t start;
    std::vector<std::uint64_t> counters;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      // The counter itself passes 2^32 between two samples.
      {k2To32 - 100, {k2To32 + 900, k2To32 + 1900}, {8000, 8000}},
      // Bytes since the start pass 2^32 between two samples.
      {0, {k2To32 - 10, k2To32 + 10}, {UINT32_MAX, 160}},
      // Far beyond 2^32 in one step: only the step's low 32 bits count.
      {5, {5 + 3 * k2To32 + 125}, {1000}},
      // No traffic.
      {77, {77, 77}, {0, 0}},
  };
  for (const Case& c : cases) {
    ChartModel model;
    model.start(c.start);
    std::vector<std::uint32_t> values;
    for (std::uint64_t counter : c.counters) values.push_back(sample_after_a_second(model, counter));
    EXPECT_EQ(values, c.expected) << "start " << c.start;
  }
}

TEST(ChartModel, BitsPerSecondRoundHalfAwayFromZeroAndClamp) {
  struct Case {
    std::uint32_t bytes;
    double seconds;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {5, 16.0, 3},  // 2.5
      {1, 16.0, 1},  // 0.5
      {1, 17.0, 0},  // 0.47
      {1, 1.25, 6},  // 6.4
      {3, 16.0, 2},  // 1.5
      {0, 1.0, 0},
      {125000, 1.0, 1000000},
      {UINT32_MAX / 8, 1.0, UINT32_MAX - 7},
      {UINT32_MAX / 8 + 1, 1.0, UINT32_MAX},  // 2^32 exactly: clamped
      {UINT32_MAX, 1.0, UINT32_MAX},
      {UINT32_MAX, 8.0, UINT32_MAX},
      {UINT32_MAX, 9.0, 3817748707},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChartModel::bits_per_second(c.bytes, c.seconds), c.expected) << c.bytes << " over " << c.seconds;
  }
}

TEST(ChartModel, TheAverageIsTheSumOfRoundedDownParts) {
  for (std::uint32_t v : {0u, 61u, 62u, 100u, 1000001u, UINT32_MAX}) {
    // v bytes over 8 seconds are v bits per second.
    ChartModel filled;
    filled.start(0);
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < ChartModel::kRingLength; ++i) {
      bytes += v;
      filled.sample(bytes, 8.0);
    }
    EXPECT_THAT(filled.samples(), Each(v)) << v;
    EXPECT_EQ(filled.average(), 62 * (v / 62)) << v;
    EXPECT_EQ(filled.bandwidth(), v);
    EXPECT_EQ(filled.peak(), v);
  }
}

TEST(ChartModel, TheAxisHasHeadroomInStepsOfOneTwoFive) {
  struct Case {
    std::uint32_t ring_max;
    std::uint32_t axis;
  };
  const Case cases[] = {
      {0, 10240},
      {1, 10240},
      {9000, 10240},  // 10000 is below the minimum
      {9310, 20000},  // 10241: step 2
      {50000, 100000},
      {90909, 100000},  // 99999.9: step 10 of 10^4
      {90910, 200000},  // 100001: step 2 of 10^5
      {100000, 200000},
      {181818, 200000},  // 199999.8
      {181819, 500000},  // 200000.9
      {450000, 500000},
      {454545, 500000},    // 499999.5
      {454546, 1000000},   // 500000.6
      {1818181, 2000000},  // 1999999.1
      {1818182, 5000000},  // 2000000.2
      {1000000000, 2000000000},
      {1818181818, 2000000000},
      {1818181819, UINT32_MAX},  // 5e9, clamped
      {UINT32_MAX, UINT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(ChartModel::axis_for(c.ring_max), c.axis) << c.ring_max;
}

TEST(ChartModel, ThePeakStaysWhileTheAxisFallsAgain) {
  ChartModel model;
  model.start(0);
  std::uint64_t counter = 0;
  auto outcome = model.sample(counter += 12500, 1.0);  // 100000 bps
  EXPECT_TRUE(outcome.bandwidth_changed);
  EXPECT_TRUE(outcome.average_changed);
  EXPECT_TRUE(outcome.peak_rose);
  EXPECT_EQ(model.axis_max(), 200000u);
  EXPECT_EQ(model.peak(), 100000u);

  // A lower value: the peak does not rise, nothing to announce for it.
  outcome = model.sample(counter += 1250, 1.0);
  EXPECT_FALSE(outcome.peak_rose);
  EXPECT_EQ(model.bandwidth(), 10000u);

  // The same value again: the bandwidth does not change.
  outcome = model.sample(counter += 1250, 1.0);
  EXPECT_FALSE(outcome.bandwidth_changed);

  // Once the large value has left the ring the axis falls back, the peak stays.
  for (std::size_t i = 0; i < ChartModel::kRingLength; ++i) model.sample(counter, 1.0);
  EXPECT_EQ(model.ring_max(), 0u);
  EXPECT_EQ(model.axis_max(), ChartModel::kMinimumAxis);
  EXPECT_EQ(model.peak(), 100000u);
  EXPECT_EQ(model.average(), 0u);
}

TEST(ChartModel, AZeroIntervalOrNoStatisticsChangeNothing) {
  ChartModel model;
  model.start(100);
  model.sample(100 + 12500, 1.0);
  const ChartModel before = model;

  EXPECT_EQ(model.sample(std::nullopt, 1.0).result, ChartModel::SampleResult::no_stats);
  EXPECT_EQ(model.sample(100 + 25000, 0.0).result, ChartModel::SampleResult::invalid_interval);
  // The interval is checked first.
  EXPECT_EQ(model.sample(std::nullopt, 0.0).result, ChartModel::SampleResult::invalid_interval);
  for (const auto& outcome : {model.sample(std::nullopt, 2.0), model.sample(1, 0.0)}) {
    EXPECT_FALSE(outcome.bandwidth_changed || outcome.average_changed || outcome.peak_rose);
  }
  EXPECT_EQ(model.samples(), before.samples());
  EXPECT_EQ(model.bandwidth(), before.bandwidth());
  EXPECT_EQ(model.average(), before.average());
  EXPECT_EQ(model.peak(), before.peak());
  EXPECT_EQ(model.axis_max(), before.axis_max());
  // The counting base is untouched as well: the next second counts from the last sample.
  EXPECT_EQ(sample_after_a_second(model, 100 + 12500 + 125), 1000u);
}

TEST(ChartModel, StartingAgainCountsFromTheNewCounterAndKeepsTheHistory) {
  ChartModel model;
  model.start(1000);
  sample_after_a_second(model, 1000 + 12500);
  // Another statistics object, with a counter of its own.
  model.start(50);
  EXPECT_EQ(sample_after_a_second(model, 50 + 125), 1000u);
  EXPECT_EQ(model.samples()[60], 100000u);
  EXPECT_EQ(model.samples()[61], 1000u);
  EXPECT_EQ(model.peak(), 100000u);
  EXPECT_EQ(model.axis_max(), 200000u);
}

// ---- Geometry ---------------------------------------------------------------------------

// Labels 7 pixels wide per character, 10 high.
ChartLabelSize fixed_size(std::string_view text) { return {static_cast<int>(7 * text.size()), 10}; }

struct Figures {
  std::vector<std::uint32_t> samples = std::vector<std::uint32_t>(ChartModel::kRingLength, 0);
  std::uint32_t axis_max = 10240;
  std::uint32_t average = 0;
  double drift = 0;
};

// A chart of 472 x 200 with labels 52 wide and 10 high: plot from x 0 to 420 and y 10 to 181.
ChartGeometry geometry_of(const Figures& f, int width = 472, int height = 200) {
  ChartInput in;
  in.width = width;
  in.height = height;
  in.text_width = 52;
  in.text_height = 10;
  in.bottom_margin = 19;
  in.axis_max = f.axis_max;
  in.average = f.average;
  in.samples = f.samples;
  in.since_last_sample = f.drift;
  return chart_geometry(in, fixed_size);
}

TEST(ChartGeometry, TheGridAndItsLabels) {
  const ChartGeometry g = geometry_of({});
  // n = (200 - 10) / 30 = 6 lines, step = trunc(171 / 6 + 0.5) = 29.
  ASSERT_EQ(g.value_lines.size(), 6u);
  EXPECT_EQ(g.value_lines[0], (ChartSegment{{0, 10.5}, {425, 10.5}}));
  EXPECT_EQ(g.value_lines[5], (ChartSegment{{0, 155.5}, {425, 155.5}}));
  std::vector<std::string> texts;
  for (const auto& label : g.value_labels) texts.push_back(label.text);
  // 10240 - i * 10240 / 6, as GLib writes sizes in bits (with a no-break space).
  EXPECT_THAT(texts,
              ElementsAre("10.2\u00a0kb", "8.5\u00a0kb", "6.8\u00a0kb", "5.1\u00a0kb", "3.4\u00a0kb", "1.7\u00a0kb"));
  EXPECT_EQ(g.value_labels[0].at, (ChartPoint{425, 10 - 5 + 0.5}));
  EXPECT_EQ(g.value_labels[1].at, (ChartPoint{425, 39 - 5 + 0.5}));

  ASSERT_EQ(g.time_lines.size(), 7u);
  EXPECT_EQ(g.time_lines[0], (ChartSegment{{0, 10}, {0, 186}}));
  EXPECT_EQ(g.time_lines[1], (ChartSegment{{70, 10}, {70, 186}}));
  EXPECT_EQ(g.time_lines[6], (ChartSegment{{420, 10}, {420, 186}}));
  std::vector<ChartLabel> expected_times = {
      {"60 seconds", {0, 186}}, {"50", {70 - 7, 186}},  {"40", {140 - 7, 186}}, {"30", {210 - 7, 186}},
      {"20", {280 - 7, 186}},   {"10", {350 - 7, 186}}, {"0", {420 - 3, 186}},
  };
  EXPECT_EQ(g.time_labels, expected_times);
}

TEST(ChartGeometry, SmallAndOddSizesKeepOneLineAndIntegerDivisions) {
  // Height 35: (35 - 10) / 30 = 0, at least 1 line; step at least 1.
  const ChartGeometry g = geometry_of({}, 100, 35);
  ASSERT_EQ(g.value_lines.size(), 1u);
  EXPECT_EQ(g.value_labels[0].text, "10.2\u00a0kb");
  // Plot width 48: k * 48 / 6.
  EXPECT_EQ(g.time_lines[1].from.x, 8);
  // Width 473: plot 421, 421 / 6 = 70 (truncated), 5 * 421 / 6 = 350.
  const ChartGeometry odd = geometry_of({}, 473, 200);
  EXPECT_EQ(odd.time_lines[1].from.x, 70);
  EXPECT_EQ(odd.time_lines[5].from.x, 350);
}

TEST(ChartGeometry, TheAverageLine) {
  struct Case {
    std::uint32_t average;
    std::uint32_t axis;
    double y;
  };
  const Case cases[] = {
      {0, 10240, 181},
      {10240, 10240, 10},
      {5120, 10240, 181 - 85},    // 171 / 2 = 85.5, rounded down
      {48387, 200000, 181 - 41},  // 48387 * 171 / 200000 = 41.37
      // Multi-gigabit: the product needs 64 bits.
      {4000000000u, UINT32_MAX, 181 - 159},  // 4e9 * 171 / (2^32 - 1) = 159.25
      {2000000000u, 2000000000u, 10},
  };
  for (const Case& c : cases) {
    Figures f;
    f.average = c.average;
    f.axis_max = c.axis;
    const ChartGeometry g = geometry_of(f);
    EXPECT_EQ(g.average, (ChartSegment{{0, c.y}, {420, c.y}})) << c.average << " of " << c.axis;
  }
}

TEST(ChartGeometry, TheCurveAndItsControlPoints) {
  for (double drift : {0.0, 0.5}) {
    Figures f;
    f.axis_max = 200000;
    f.samples[0] = 200000;
    f.samples[1] = 100000;
    f.samples[60] = 50000;
    f.samples[61] = 100000;
    f.drift = drift;
    const ChartGeometry g = geometry_of(f);
    const double dx = 420.0 / 59;
    const double shift = drift * dx;
    SCOPED_TRACE(drift);
    EXPECT_EQ(g.clip, (ChartRect{0, 9, 421, 173}));
    EXPECT_EQ(g.curve_start, (ChartPoint{0, 10}));
    ASSERT_EQ(g.curve.size(), 61u);
    // Value 1 at x 0 - shift, controls half a step before it.
    EXPECT_EQ(g.curve[0],
              (ChartCurveStep{{-0.5 * dx - shift, 10}, {-0.5 * dx - shift, 181 - 85.5}, {-shift, 181 - 85.5}}));
    EXPECT_EQ(g.curve[1].end, (ChartPoint{dx - shift, 181}));
    EXPECT_EQ(g.curve[1].control1, (ChartPoint{0.5 * dx - shift, 181 - 85.5}));
    // The newest point lies one step past the right edge of the plot, less the drift.
    EXPECT_EQ(g.curve[59].end, (ChartPoint{59 * dx - shift, 181 - 42.75}));
    EXPECT_EQ(g.curve[60],
              (ChartCurveStep{
                  {59.5 * dx - shift, 181 - 42.75}, {59.5 * dx - shift, 181 - 85.5}, {60 * dx - shift, 181 - 85.5}}));
    EXPECT_GT(g.curve[60].end.x, 420);
    EXPECT_EQ(g.bottom_right, (ChartPoint{421, 183}));
    EXPECT_EQ(g.bottom_left, (ChartPoint{0, 183}));
  }
}

TEST(ChartGeometry, AMultiGigabitAxis) {
  Figures f;
  f.axis_max = UINT32_MAX;
  f.samples[61] = UINT32_MAX;
  f.samples[60] = 3000000000u;
  const ChartGeometry g = geometry_of(f);
  EXPECT_EQ(g.value_labels[0].text, "4.3\u00a0Gb");
  // 4294967295 - 5 * 4294967295 / 6 (64-bit: 5 * axis overflows 32 bits).
  EXPECT_EQ(g.value_labels[5].text, "715.8\u00a0Mb");
  EXPECT_EQ(g.curve[60].end.y, 10);
  EXPECT_NEAR(g.curve[59].end.y, 181 - 3000000000.0 / 4294967295.0 * 171, 1e-9);
}

}  // namespace
}  // namespace viewer::dialogs
