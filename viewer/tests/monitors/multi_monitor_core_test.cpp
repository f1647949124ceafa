// The multi-monitor core without a display: normalisation of monitor records (the rows as the
// algorithm is written), the adjacency codes and the reachability test, the operations over a
// fake monitor source (translation, the primary head, dpi, missing window or display, the
// topology's matching by origin), and adjusting layouts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "viewer/src/monitors/multi_monitor.hpp"
#include "viewer/tests/monitors/display_heads.hpp"
#include "viewer/tests/support/glib_log_capture.hpp"
#include "vyx/display.hpp"

namespace viewer::monitors::multi_monitor {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Head;
using testing::heads_of;
using testing::LogRecord;
using testing::rect;

// The edge rows are built around this size: a 4096 pixel side at scale 2 grows to exactly 8192 and
// still fits, 4097 grows to 8194 and does not.
constexpr HeadCaps kCaps{8192, 8192};

// Assigns by name to a default-constructed record, so a field not set here keeps its default and
// the order of fields in MonitorRecord does not matter.
MonitorRecord record(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height, std::int64_t scale) {
  MonitorRecord r;
  r.x = x;
  r.y = y;
  r.width = width;
  r.height = height;
  r.scale = scale;
  return r;
}

// Position and size of a record without its scale, which the normalisation test checks separately.
struct Geometry {
  std::int64_t x, y, width, height;
  friend bool operator==(const Geometry&, const Geometry&) = default;
  friend void PrintTo(const Geometry& g, std::ostream* out) {
    *out << "(" << g.x << "," << g.y << "," << g.width << "," << g.height << ")";
  }
};

std::vector<Geometry> geometries(const std::vector<MonitorRecord>& records) {
  std::vector<Geometry> out;
  for (const MonitorRecord& r : records) out.push_back({r.x, r.y, r.width, r.height});
  return out;
}

// ---- normalisation -----------------------------------------------------------------------------

struct NormalisationRow {
  const char* name;
  std::vector<MonitorRecord> records;
  // Without caps normalisation fails, even for a lone scale-1 monitor or for no monitors.
  std::optional<HeadCaps> caps;
  bool succeeds;
  std::vector<Geometry> expected;  // on success; a failure leaves the records as given
};

// A scale-2 monitor is multiplied by its scale and the monitors to its right or below are pushed
// by the growth. With 1280x720 at the origin, the right edge goes from 1280 to 2560, so a
// neighbour at x 1280 lands at 2560. A monitor left of the growing one stays where it is.
TEST(NormalizeMonitors, GrowsHighDensityMonitorsAndPushesTheirNeighboursOrFailsUnchanged) {
  // The caps bind a monitor that grows: 1920 at scale 2 needs 3840 and fails against 3000, while a
  // scale-1 monitor of 10000x9000 passes caps of 8192. A gap is kept, as 1100 becomes 2100 next to
  // an edge that moved from 1000 to 2000. In the dragged-down row the monitor at (1000, 0) ends at
  // (2000, 1000): it moves down along with the one beneath it, which goes to y 2000, so the two
  // still touch. Three in a row succeed with the middle at scale 2, but a bar touching all three
  // makes the same row fail.
  const std::vector<NormalisationRow> rows = {
      {"one scale-2 monitor within the caps",
       {record(0, 0, 1920, 1080, 2)},
       HeadCaps{4096, 2160},
       true,
       {{0, 0, 3840, 2160}}},
      {"one scale-2 monitor too wide for the caps", {record(0, 0, 1920, 1080, 2)}, HeadCaps{3000, 3000}, false, {}},
      {"scale 2 exactly at the caps", {record(0, 0, 4096, 4096, 2)}, kCaps, true, {{0, 0, 8192, 8192}}},
      {"scale 2 one pixel wider than the caps", {record(0, 0, 4097, 4096, 2)}, kCaps, false, {}},
      {"scale 2 one pixel taller than the caps", {record(0, 0, 4096, 4097, 2)}, kCaps, false, {}},
      {"a scale-1 monitor larger than the caps", {record(0, 0, 10000, 9000, 1)}, kCaps, true, {{0, 0, 10000, 9000}}},
      {"no caps", {record(0, 0, 1920, 1080, 1)}, std::nullopt, false, {}},
      {"no monitors", {}, kCaps, true, {}},
      {"no monitors and no caps", {}, std::nullopt, false, {}},
      {"two monitors of scale 2 move apart as well",
       {record(0, 0, 1000, 1000, 2), record(1000, 0, 1000, 1000, 2)},
       kCaps,
       true,
       {{0, 0, 2000, 2000}, {2000, 0, 2000, 2000}}},
      {"a scale-2 monitor right of a scale-1 one grows in place",
       {record(0, 0, 1920, 1080, 1), record(1920, 0, 1280, 720, 2)},
       kCaps,
       true,
       {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}}},
      {"a scale-1 monitor at the right edge of a scale-2 one moves",
       {record(0, 0, 1280, 720, 2), record(1280, 0, 1920, 1080, 1)},
       kCaps,
       true,
       {{0, 0, 2560, 1440}, {2560, 0, 1920, 1080}}},
      {"scales 1, 2 and 3",
       {record(0, 0, 1000, 1000, 1), record(1000, 0, 1000, 1000, 2), record(2000, 0, 1000, 1000, 3)},
       kCaps,
       false,
       {}},
      {"a sandwiched monitor whose neighbours meet below it",
       {record(0, 0, 1000, 1000, 1), record(1000, 0, 1000, 1000, 2), record(2000, 0, 1000, 1000, 1),
        record(0, 1000, 3000, 500, 1)},
       kCaps,
       false,
       {}},
      {"three in a row, the middle at scale 2",
       {record(0, 0, 1000, 1000, 1), record(1000, 0, 1000, 1000, 2), record(2000, 0, 1000, 1000, 1)},
       kCaps,
       true,
       {{0, 0, 1000, 1000}, {1000, 0, 2000, 2000}, {3000, 0, 1000, 1000}}},
      {"the vertical sandwich with a bar beside it",
       {record(0, 0, 1000, 1000, 1), record(0, 1000, 1000, 1000, 2), record(0, 2000, 1000, 1000, 1),
        record(1000, 0, 500, 3000, 1)},
       kCaps,
       false,
       {}},
      {"the L shape",
       {record(0, 0, 1000, 800, 2), record(1000, 0, 1000, 800, 1), record(0, 800, 1000, 800, 1)},
       kCaps,
       true,
       {{0, 0, 2000, 1600}, {2000, 0, 1000, 800}, {0, 1600, 1000, 800}}},
      {"the row below, dragged down through its neighbour",
       {record(0, 0, 1000, 1000, 2), record(1000, 0, 1000, 1000, 1), record(1000, 1000, 1000, 1000, 1)},
       kCaps,
       true,
       {{0, 0, 2000, 2000}, {2000, 1000, 1000, 1000}, {2000, 2000, 1000, 1000}}},
      {"a monitor beyond a gap moves too",
       {record(0, 0, 1000, 1000, 2), record(1100, 0, 1000, 1000, 1)},
       kCaps,
       true,
       {{0, 0, 2000, 2000}, {2100, 0, 1000, 1000}}},
      {"a monitor touching only at a corner moves by position",
       {record(0, 0, 1000, 1000, 2), record(1000, 1000, 1000, 1000, 1)},
       kCaps,
       true,
       {{0, 0, 2000, 2000}, {2000, 2000, 1000, 1000}}},
  };
  for (const NormalisationRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Normalisation works in place, so it gets a copy and row.records stays as the yardstick for
    // the scales and for the failure case.
    std::vector<MonitorRecord> records = row.records;
    EXPECT_EQ(normalize_monitors(records, row.caps), row.succeeds);
    if (row.succeeds) {
      EXPECT_THAT(geometries(records), ElementsAreArray(row.expected));
      // The scale survives although the size has already been multiplied by it: a 1920x1080 record
      // at scale 2 becomes 3840x2160, still marked 2.
      for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].scale, row.records[i].scale);
    } else {
      // Callers can fall back to the records they passed in, so a failure found halfway must not
      // leave some monitors grown or moved.
      EXPECT_EQ(records, row.records) << "a failed normalisation changed the records";
    }
  }
}

// ---- adjacency ---------------------------------------------------------------------------------

TEST(Adjacency, CodesAndTheirMirrorsAndNothingAtCornersOrOnTheDiagonal) {
  // A pair to compare, with i at index 0 and j at index 1 of the matrix.
  struct Row {
    const char* name;
    MonitorRecord i, j;
    std::uint8_t code;  // j relative to i; (j, i) holds the mirror
  };
  // Adjacent means a shared edge of at least one pixel. With i covering columns 0 to 999, a
  // monitor above it starting at x 999 shares column 999 and counts; one starting at x 1000 meets
  // it in a corner and does not. A gap of a single pixel, 1001 against an edge at 1000, also
  // breaks adjacency.
  const std::vector<Row> rows = {
      {"above", record(0, 1000, 1000, 1000, 1), record(0, 0, 1000, 1000, 1), kAbove},
      {"above, overlapping by one column", record(0, 1000, 1000, 1000, 1), record(999, 0, 1000, 1000, 1), kAbove},
      {"below", record(0, 0, 1000, 1000, 1), record(500, 1000, 1000, 1000, 1), kBelow},
      {"right", record(0, 0, 1000, 1000, 1), record(1000, 999, 1000, 1000, 1), kRight},
      {"left", record(1000, 0, 1000, 1000, 1), record(0, 0, 1000, 1000, 1), kLeft},
      {"touching at a corner only", record(0, 0, 1000, 1000, 1), record(1000, 1000, 1000, 1000, 1), kNotAdjacent},
      {"above, touching at a corner only", record(0, 1000, 1000, 1000, 1), record(1000, 0, 1000, 1000, 1),
       kNotAdjacent},
      {"a gap of one pixel", record(0, 0, 1000, 1000, 1), record(1001, 0, 1000, 1000, 1), kNotAdjacent},
  };
  // Indexed by the code itself, so it relies on above, right, below and left being 1, 2, 4 and 8:
  // mirror[1] is kBelow, mirror[2] is kLeft, mirror[4] is kAbove and mirror[8] is kRight. The
  // slots in between are no single direction and hold 0. A code above 8 would read past the nine
  // entries, so renumbering the constants means rewriting this table.
  const std::uint8_t mirror[] = {0, kBelow, kLeft, 0, kAbove, 0, 0, 0, kRight};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const AdjacencyMatrix matrix = adjacency_matrix({row.i, row.j});
    // Fatal, since the reads below index a two by two matrix.
    ASSERT_EQ(matrix.n, 2u);
    EXPECT_EQ(matrix.at(0, 1), row.code);
    EXPECT_EQ(matrix.at(1, 0), mirror[row.code]);
    EXPECT_EQ(matrix.at(0, 0), 0);
    EXPECT_EQ(matrix.at(1, 1), 0);
  }
}

// The arguments after the matrix are the start, the targets and the excluded monitor, as indices:
// A is 0, B is 1, C is 2 and D is 3. D meets B in a corner at most, so its single way out is
// through A, and C is reached through B alone.
TEST(Adjacency, ReachabilityAvoidsTheExcludedMonitor) {
  // A B C in a row, D below A alone.
  const AdjacencyMatrix matrix = adjacency_matrix({record(0, 0, 1000, 1000, 1), record(1000, 0, 1000, 1000, 1),
                                                   record(2000, 0, 1000, 1000, 1), record(0, 1000, 1000, 1000, 1)});
  EXPECT_TRUE(check_adjacency(matrix, 0, {0}, 1)) << "the start is a target";
  // Excluding A takes away D's one neighbour, yet the start is compared with the targets before a
  // step is taken.
  EXPECT_TRUE(check_adjacency(matrix, 3, {3}, 0)) << "the start is a target, though cut off";
  EXPECT_FALSE(check_adjacency(matrix, 0, {2}, 1)) << "C lies beyond the excluded B";
  EXPECT_FALSE(check_adjacency(matrix, 3, {2}, 1));
  // Excluding the start itself does not keep the walk from leaving it.
  EXPECT_TRUE(check_adjacency(matrix, 3, {2}, 3)) << "D reaches C through A and B";
  // B is target and excluded at once and still counts as reached: exclusion stops a walk from
  // passing through a monitor, not from arriving at it.
  EXPECT_TRUE(check_adjacency(matrix, 0, {1}, 1)) << "a target hit on a visited column";
  // C gets to A through B, and excluding D does not block that way.
  EXPECT_TRUE(check_adjacency(matrix, 2, {0, 3}, 3));
  // With no targets there is nothing to reach, so the answer is false wherever the walk starts.
  EXPECT_FALSE(check_adjacency(matrix, 2, {}, 1));
}

// ---- the operations over a fake source -------------------------------------------------------

class FakeMonitors : public MonitorSource {
 public:
  // The defaults describe a display without monitors, at 96 dpi, with monitor 0 as the current
  // one. A test changes just the fields it is about.
  bool display = true;
  std::vector<Monitor> monitors;
  std::optional<double> resolution = 96.0;
  // Index into monitors; nullopt stands for a window that is on no monitor.
  std::optional<int> current = 0;

  bool has_display() const override { return display; }
  int n_monitors() const override { return static_cast<int>(monitors.size()); }
  // at() throws on an index out of range, so a wrong index from the code under test fails the test
  // instead of reading past the vector.
  Monitor monitor(int index) const override { return monitors.at(static_cast<std::size_t>(index)); }
  std::optional<double> screen_resolution() const override { return resolution; }
  // The widget is ignored, which is why the tests can pass nullptr for the window.
  std::optional<int> current_monitor(GtkWidget*) const override { return current; }
};

// Takes the scale before the model so that the model can be left out, whereas the aggregate it
// fills has them the other way round. A monitor without a model comes back as a head named
// "(NULL)".
MonitorSource::Monitor monitor(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                               std::int32_t scale, std::optional<std::string> model = std::nullopt) {
  return {x, y, width, height, std::move(model), scale};
}

// The smallest x, -1920, and the smallest y, 100, are subtracted from both monitors. The two
// minima come from different monitors: (-1920, 200) becomes (0, 100) and (0, 100) becomes (1920,
// 0), so no head needs to sit at the origin itself.
TEST(MonitorSourceOperations, TheClientLayoutIsTranslatedWithTheCurrentMonitorPrimary) {
  FakeMonitors source;
  source.monitors = {monitor(-1920, 200, 1920, 1080, 1, "Left"), monitor(0, 100, 2560, 1440, 1)};
  source.current = 1;
  auto layout = client_display_layout(source, nullptr, kCaps);
  ASSERT_TRUE(layout);
  EXPECT_THAT(heads_of(*layout), ElementsAre(Head{"Left", rect(0, 100, 1920, 1080), false, 96},
                                             Head{"(NULL)", rect(1920, 0, 2560, 1440), true, 96}));
}

// Failing to normalise does not cost the caller its layout. With room in the caps, B grows from
// 1280x720 to 2560x1440; otherwise the heads keep the sizes the source reported.
TEST(MonitorSourceOperations, TheClientLayoutIsNormalisedWhereItCanBeAndKeepsApplicationPixelsOtherwise) {
  FakeMonitors source;
  source.monitors = {monitor(0, 0, 1920, 1080, 1, "A"), monitor(1920, 0, 1280, 720, 2, "B")};
  auto layout = client_display_layout(source, nullptr, kCaps);
  ASSERT_TRUE(layout);
  EXPECT_THAT(heads_of(*layout), ElementsAre(Head{"A", rect(0, 0, 1920, 1080), true, 96},
                                             Head{"B", rect(1920, 0, 2560, 1440), false, 96}));
  // Two ways to fail: caps of 2000 are too narrow for B's 2560, and no caps at all.
  for (const std::optional<HeadCaps>& caps :
       {std::optional<HeadCaps>(HeadCaps{2000, 2000}), std::optional<HeadCaps>()}) {
    layout = client_display_layout(source, nullptr, caps);
    ASSERT_TRUE(layout);
    EXPECT_THAT(heads_of(*layout), ElementsAre(Head{"A", rect(0, 0, 1920, 1080), true, 96},
                                               Head{"B", rect(1920, 0, 1280, 720), false, 96}));
  }
}

TEST(MonitorSourceOperations, TheScreenResolutionBecomesTheDpiOfEveryHead) {
  struct Row {
    std::optional<double> resolution;
    std::uint32_t dpi;
  };
  // Negative values and NaN give 0, fractions are cut off (96.7 gives 96) and values beyond 32
  // bits stop at 4294967295. C++ leaves converting NaN or an out-of-range double to an integer
  // undefined, so the bounds have to be tested before the cast. A missing screen gives 96, unlike
  // a screen that reports -1, which gives 0.
  const std::vector<Row> rows = {
      {-1.0, 0},
      {-0.5, 0},
      {0.0, 0},
      {0.9, 0},
      {96.0, 96},
      {96.7, 96},
      {std::nan(""), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {4294967294.9, 4294967294u},
      {4294967295.0, 4294967295u},
      {4294967296.0, 4294967295u},
      {5e9, 4294967295u},
      {std::numeric_limits<double>::infinity(), 4294967295u},
      {std::nullopt, 96},  // no default screen
  };
  FakeMonitors source;
  // Two monitors, so that the loop below also sees a head other than the first.
  source.monitors = {monitor(0, 0, 800, 600, 1), monitor(800, 0, 800, 600, 1)};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.resolution ? std::to_string(*row.resolution) : "no screen");
    source.resolution = row.resolution;
    auto layout = client_display_layout(source, nullptr, kCaps);
    ASSERT_TRUE(layout);
    for (const Head& head : heads_of(*layout)) EXPECT_EQ(head.dpi, row.dpi);
  }
}

// The client layout needs the current monitor to choose its primary head; the topology and the
// density test do not, and still answer when no monitor holds the window. Without a display none
// of the three has an answer.
TEST(MonitorSourceOperations, NothingWithoutADisplayOrAWindowOnAMonitor) {
  FakeMonitors source;
  source.monitors = {monitor(0, 0, 800, 600, 1)};
  source.current = std::nullopt;  // no window, or no monitor holds it
  EXPECT_FALSE(client_display_layout(source, nullptr, kCaps));
  EXPECT_TRUE(monitor_topology(source, kCaps));
  EXPECT_TRUE(supports_high_pixel_density(source, kCaps));

  // Restored first, so that the missing display alone explains the refusals below.
  source.current = 0;
  source.display = false;
  EXPECT_FALSE(client_display_layout(source, nullptr, kCaps));
  EXPECT_FALSE(monitor_topology(source, kCaps));
  EXPECT_FALSE(supports_high_pixel_density(source, kCaps));
}

// Asks whether the monitors normalise under the given caps, not whether one of them has a high
// scale: an empty list passes with caps and fails without them.
TEST(MonitorSourceOperations, HighPixelDensityIsWhetherThePlainMonitorsNormalise) {
  FakeMonitors source;
  EXPECT_TRUE(supports_high_pixel_density(source, kCaps)) << "no monitors normalise";
  EXPECT_FALSE(supports_high_pixel_density(source, std::nullopt));
  source.monitors = {monitor(0, 0, 1920, 1080, 2)};
  // 1920x1080 at scale 2 needs exactly 3840x2160, so one pixel less in width turns the answer
  // round.
  EXPECT_TRUE(supports_high_pixel_density(source, HeadCaps{3840, 2160}));
  EXPECT_FALSE(supports_high_pixel_density(source, HeadCaps{3839, 2160}));
  // The same scales 1, 2 and 3 that fail in the normalisation rows.
  source.monitors = {monitor(0, 0, 1000, 1000, 1), monitor(1000, 0, 1000, 1000, 2), monitor(2000, 0, 1000, 1000, 3)};
  EXPECT_FALSE(supports_high_pixel_density(source, kCaps));
}

// The rects are moved to the origin, x 2020 becoming 1920, but stay in application pixels: the
// scale-2 monitor remains 1280x720 even when the caps would let it grow to 2560x1440.
TEST(MonitorSourceOperations, TheTopologyGivesEachHeadItsMonitorInApplicationPixels) {
  FakeMonitors source;
  source.monitors = {monitor(100, 0, 1920, 1080, 1), monitor(2020, 0, 1280, 720, 2), monitor(100, 1080, 1920, 1080, 1)};
  auto rects = monitor_topology(source, kCaps);
  ASSERT_TRUE(rects);
  EXPECT_THAT(*rects, ElementsAre(rect(0, 0, 1920, 1080), rect(1920, 0, 1280, 720), rect(0, 1080, 1920, 1080)));
  // Without caps normalisation fails, and the topology must come out the same.
  rects = monitor_topology(source, std::nullopt);
  ASSERT_TRUE(rects);
  EXPECT_THAT(*rects, ElementsAre(rect(0, 0, 1920, 1080), rect(1920, 0, 1280, 720), rect(0, 1080, 1920, 1080)));
}

// head_rect_at takes the origin of a layout head, looks for the normalised head with that origin
// and returns the plain rect at the same index. In the reversed layout, head 0 sits at (1920, 0),
// which is normalised[1], so the answer is plain[1], 1280x720.
TEST(MonitorSourceOperations, AHeadIsMatchedToItsMonitorByOriginInAnyOrder) {
  const std::vector<MonitorRecord> plain_records = {record(0, 0, 1920, 1080, 1), record(1920, 0, 1280, 720, 2)};
  // Normalised from a copy, because normalised and plain have to run in parallel: index i must
  // mean the same monitor in both.
  std::vector<MonitorRecord> records = plain_records;
  ASSERT_TRUE(normalize_monitors(records, kCaps));
  std::vector<vyx::DisplayHead> plain, normalised;
  for (const MonitorRecord& r : plain_records) plain.push_back(record_to_head(r, 0, 0));
  for (const MonitorRecord& r : records) normalised.push_back(record_to_head(r, 0, 0));

  const vyx::DisplayLayout in_order = vyx::DisplayLayout::new_(normalised);
  EXPECT_EQ(head_rect_at(in_order, 0, normalised, plain), rect(0, 0, 1920, 1080));
  EXPECT_EQ(head_rect_at(in_order, 1, normalised, plain), rect(1920, 0, 1280, 720));

  const vyx::DisplayLayout reversed = vyx::DisplayLayout::new_({normalised[1], normalised[0]});
  EXPECT_EQ(head_rect_at(reversed, 0, normalised, plain), rect(1920, 0, 1280, 720));
  EXPECT_EQ(head_rect_at(reversed, 1, normalised, plain), rect(0, 0, 1920, 1080));

  EXPECT_EQ(head_rect_at(reversed, 2, normalised, plain), std::nullopt) << "no such head";
  const vyx::DisplayLayout elsewhere =
      vyx::DisplayLayout::new_({vyx::DisplayHead::new_("X", rect(5, 5, 10, 10), false, 0)});
  EXPECT_EQ(head_rect_at(elsewhere, 0, normalised, plain), std::nullopt) << "no monitor at that origin";
  // The match is index 1 while the plain list holds one head, so the lookup gives nothing rather
  // than reading past its end.
  EXPECT_EQ(head_rect_at(reversed, 0, normalised, {plain[0]}), std::nullopt) << "no plain head for the match";
}

// Both heads sit at (0, 0) and the search stops at the first match, so the second head gets the
// 1920x1080 of the first monitor instead of its own 1280x720. The result still has one rect per
// head.
TEST(MonitorSourceOperations, DuplicateOriginsMapToTheFirstMonitor) {
  FakeMonitors source;
  source.monitors = {monitor(0, 0, 1920, 1080, 1), monitor(0, 0, 1280, 720, 1)};
  auto rects = monitor_topology(source, kCaps);
  ASSERT_TRUE(rects);
  EXPECT_THAT(*rects, ElementsAre(rect(0, 0, 1920, 1080), rect(0, 0, 1920, 1080)));
}

// ---- adjusting a layout ------------------------------------------------------------------------

class AdjustLayout : public ::testing::Test {
 protected:
  // Takes out what was logged before, so that the log checks see this test's messages alone.
  void SetUp() override { testing::viewer_log().take(); }

  // The way back from heads_of, except that a head made without a name is read back as "(NULL)".
  static vyx::DisplayLayout layout(const std::vector<Head>& heads) {
    std::vector<vyx::DisplayHead> made;
    for (const Head& h : heads) made.push_back(vyx::DisplayHead::new_(h.name, h.rect, h.primary, h.dpi));
    return vyx::DisplayLayout::new_(made);
  }
};

// Subtracts the smallest x and y, 100 and 50: (2020, 50) becomes (1920, 0) and (100, 1130) becomes
// (0, 1080). A and C both claim to be primary; the later one keeps the flag and A loses it. Sizes
// and dpi pass through, a dpi of 0 included.
TEST_F(AdjustLayout, MovesTheHeadsToTheOriginAndKeepsTheLastPrimary) {
  auto adjusted = adjust_layout(layout({{"A", rect(100, 50, 1920, 1080), true, 96},
                                        {std::nullopt, rect(2020, 50, 1280, 1024), false, 120},
                                        {"C", rect(100, 1130, 800, 600), true, 0}}));
  EXPECT_THAT(heads_of(adjusted), ElementsAre(Head{"A", rect(0, 0, 1920, 1080), false, 96},
                                              Head{"(NULL)", rect(1920, 0, 1280, 1024), false, 120},
                                              Head{"C", rect(0, 1080, 800, 600), true, 0}));
  EXPECT_TRUE(testing::viewer_log().take("VYX:multi_monitor").empty());
}

// The choice goes by smallest x, then smallest y, then the earlier place in the list.
TEST_F(AdjustLayout, WithoutAPrimaryTheTopLeftHeadBecomesPrimary) {
  struct Row {
    const char* name;
    std::vector<Head> heads;
    std::size_t primary;
  };
  // In the last row, -100 read as unsigned 32 bits is 4294967196, so the head at 0 counts as
  // leftmost. The check after the loop picks that row as rows[3], so a new row belongs after it.
  const std::vector<Row> rows = {
      {"smallest x", {{"A", rect(500, 0, 10, 10), false, 0}, {"B", rect(100, 300, 10, 10), false, 0}}, 1},
      {"smallest y among equal x",
       {{"A", rect(500, 0, 10, 10), false, 0},
        {"B", rect(100, 300, 10, 10), false, 0},
        {"C", rect(100, 200, 10, 10), false, 0}},
       2},
      {"the earliest on a full tie",
       {{"A", rect(100, 200, 10, 10), false, 0}, {"B", rect(100, 200, 10, 10), false, 0}},
       0},
      {"coordinates compare unsigned",
       {{"A", rect(-100, 0, 10, 10), false, 0}, {"B", rect(0, 0, 10, 10), false, 0}},
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<Head> adjusted = heads_of(adjust_layout(layout(row.heads)));
    ASSERT_EQ(adjusted.size(), row.heads.size());
    // Compares the flag of each head, so a second primary fails as surely as a missing one.
    for (std::size_t i = 0; i < adjusted.size(); ++i) EXPECT_EQ(adjusted[i].primary, i == row.primary) << i;
  }
  // Unsigned: the head at -100 is far right of 0, so nothing moves.
  EXPECT_THAT(heads_of(adjust_layout(layout(rows[3].heads))),
              ElementsAre(Head{"A", rect(-100, 0, 10, 10), false, 0}, Head{"B", rect(0, 0, 10, 10), true, 0}));
}

// Both inputs give an empty layout, but a missing one is also logged as a warning, while a layout
// without heads is accepted silently.
TEST_F(AdjustLayout, NoLayoutOrNoHeadsGiveAnEmptyLayout) {
  EXPECT_EQ(adjust_layout(std::nullopt).n_heads(), 0u);
  EXPECT_THAT(testing::viewer_log().take("VYX:multi_monitor"),
              ElementsAre(LogRecord{"VYX:multi_monitor", G_LOG_LEVEL_WARNING, "viewer::multi_monitor",
                                    "Unable to describe layout"}));
  // The take above has emptied the log, so the check that follows covers this call alone.
  EXPECT_EQ(adjust_layout(vyx::DisplayLayout::new_({})).n_heads(), 0u);
  EXPECT_TRUE(testing::viewer_log().take("VYX:multi_monitor").empty());
}

}  // namespace
}  // namespace viewer::monitors::multi_monitor
