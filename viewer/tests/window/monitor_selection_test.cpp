// The rules of the monitor selection dialog without a display: tile texts and geometry in the
// 600 x 300 area, adjacency, which tiles and which response may be used, the preselection from
// the saved choice; and the layout description of the high-pixel-density notice.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "viewer/src/window/vyx_monitor_selection_dialog.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "vyx/display.hpp"

namespace viewer::window {
namespace {

using namespace monitor_selection;

// The size comes from the third and fourth numbers of the rectangle, so the position 1920,0 leaves
// no trace in the entry text. rect_text keeps all four numbers, a negative position included, with
// commas and no spaces: the form in which the preselection cases below write a saved layout.
TEST(MonitorSelectionTexts, EntryAndRectangleTexts) {
  EXPECT_EQ(entry_text(std::string("DUMMY1"), {1920, 0, 2560, 1440}), "DUMMY1 (2560x1440)");
  EXPECT_EQ(entry_text(std::nullopt, {0, 0, 1920, 1080}), "(NULL) (1920x1080)");
  EXPECT_EQ(rect_text({1920, -5, 2560, 1440}), "1920,-5,2560,1440");
}

// Tab visits the tiles as the monitors read: row by row from the top, each row from the left,
// whatever the heights of monitors side by side (GTK's own order goes by their middles).
TEST(MonitorSelectionReadingOrder, RowsFromTheTopEachFromTheLeft) {
  const struct {
    const char* what;
    std::vector<vyx::Rect> rects;
    // Zero-based indices into rects in visiting order, unlike the monitor ids further down, which
    // count from 1. Listed right to left, the leftmost monitor is index 2 and comes first.
    std::vector<std::size_t> order;
  } cases[] = {
      {"none", {}, {}},
      {"one", {{0, 0, 1920, 1080}}, {0}},
      {"three in a row, shorter to the right",
       {{0, 0, 1280, 1024}, {1280, 0, 1024, 768}, {2304, 0, 800, 600}},
       {0, 1, 2}},
      {"listed right to left", {{2304, 0, 800, 600}, {1280, 0, 1024, 768}, {0, 0, 1280, 1024}}, {2, 1, 0}},
      {"bottoms aligned, the left one taller", {{0, 0, 1920, 1200}, {1920, 120, 1920, 1080}}, {0, 1}},
      {"side by side, the right one starting higher", {{0, 300, 1920, 1080}, {1920, 0, 1280, 1024}}, {0, 1}},
      {"stacked", {{0, 1080, 1920, 1080}, {0, 0, 1920, 1080}}, {1, 0}},
      {"two by two",
       {{1920, 1080, 1920, 1080}, {0, 1080, 1920, 1080}, {1920, 0, 1920, 1080}, {0, 0, 1920, 1080}},
       {3, 2, 1, 0}},
      // A monitor starting exactly at the bottom of the first one's row begins the next row; one
      // pixel higher it is in the row.
      {"at the row's bottom edge", {{0, 0, 1920, 1080}, {1920, 1080, 1280, 1024}, {1920, 0, 1280, 1024}}, {0, 2, 1}},
      {"a pixel above it", {{0, 0, 1920, 1080}, {1920, 1079, 1280, 1024}, {3200, 0, 1280, 1024}}, {0, 1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(reading_order(c.rects), c.order) << c.what;
}

TEST(MonitorSelectionTexts, EachTileIsNamedByItsNumberAndSize) {
  EXPECT_EQ(tile_name(1, {0, 0, 1920, 1080}), "Monitor 1, 1920 by 1080");
  EXPECT_EQ(tile_name(12, {1920, 0, 800, 600}), "Monitor 12, 800 by 600");
}

TEST(MonitorSelectionGeometry, PixelConversionTruncatesSaturatesAndDropsNaN) {
  struct Case {
    float value;
    std::int32_t pixels;
  };
  const Case cases[] = {
      {128.75f, 128},
      {-0.9f, 0},
      {-3.5f, -3},
      {0.0f, 0},
      {3.0e9f, std::numeric_limits<std::int32_t>::max()},
      {-3.0e9f, std::numeric_limits<std::int32_t>::min()},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::max()},
      {std::nanf(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(to_pixels(c.value), c.pixels) << c.value;
}

// The layout is first fitted into the whole area and then loses 20 pixels on each side. Here
// 600/3840 is the smaller scale, so 1080 becomes 168.75 and, less 40, 128.75; the width is 600 -
// 40 = 560. The box is centred: (300 - 128.75) / 2 = 85.625. Tiles are truncated last, which gives
// 85 and 128.
TEST(MonitorSelectionGeometry, TwoSideBySide) {
  const DrawingBox box = drawing_box(600, 300, 3840, 1080);
  EXPECT_FLOAT_EQ(box.width, 560.0f);
  EXPECT_FLOAT_EQ(box.height, 128.75f);
  EXPECT_FLOAT_EQ(box.offset_x, 20.0f);
  EXPECT_FLOAT_EQ(box.offset_y, 85.625f);
  EXPECT_EQ(tile_geometry(600, 300, 3840, 1080, {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}),
            (std::vector<Tile>{{20, 85, 280, 128}, {300, 85, 280, 128}}));
}

// Now 300/2160 is the smaller scale: 1920 becomes 266.67 and, less 40, 226.67. Taking the margin
// off after the fit changes the proportions a little, so widths and heights are scaled separately.
// Each tile is 1080 * 260 / 2160 = 130 high, and the second starts at 20 + 130 = 150.
TEST(MonitorSelectionGeometry, TwoStackedAreLimitedByTheHeight) {
  const DrawingBox box = drawing_box(600, 300, 1920, 2160);
  EXPECT_NEAR(box.width, 226.67f, 0.01f);
  EXPECT_FLOAT_EQ(box.height, 260.0f);
  EXPECT_NEAR(box.offset_x, 186.67f, 0.01f);
  EXPECT_FLOAT_EQ(box.offset_y, 20.0f);
  EXPECT_EQ(tile_geometry(600, 300, 1920, 2160, {{0, 0, 1920, 1080}, {0, 1080, 1920, 1080}}),
            (std::vector<Tile>{{186, 20, 226, 130}, {186, 150, 226, 130}}));
}

// The box is 560 by about 241.79, so x is scaled by 0.125 and y by about 0.1149. The third tile's
// top is 29.11 + 124.11 = 153.22, hence 153: positions are truncated from the exact value, not
// added up from truncated heights.
TEST(MonitorSelectionGeometry, ThreeOfDifferentSizes) {
  EXPECT_EQ(tile_geometry(600, 300, 4480, 2104, {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}, {0, 1080, 1280, 1024}}),
            (std::vector<Tile>{{20, 29, 240, 124}, {260, 29, 320, 165}, {20, 153, 160, 117}}));
}

// A layout without width or height has no scale to fit it by, so the result is empty even though a
// rectangle was passed. One pixel by one pixel still yields its tile: zero is refused, not
// smallness.
TEST(MonitorSelectionGeometry, AZeroBoundingDimensionGivesNoTiles) {
  EXPECT_TRUE(tile_geometry(600, 300, 0, 1080, {{0, 0, 0, 1080}}).empty());
  EXPECT_TRUE(tile_geometry(600, 300, 1920, 0, {{0, 0, 1920, 0}}).empty());
  EXPECT_EQ(tile_geometry(600, 300, 1, 1, {{0, 0, 1, 1}}).size(), 1u);
}

TEST(MonitorSelectionAdjacency, EdgesAndCornersTouchGapsDoNot) {
  // 1 and 2 share an edge, 3 touches 2 at a corner only, 4 lies one pixel away from 3.
  const std::vector<vyx::Rect> rects = {
      {0, 0, 100, 100}, {100, 0, 100, 100}, {200, 100, 100, 100}, {301, 100, 100, 100}};
  // The outer vector is indexed from 0 while the ids inside count from 1: adjacent[1] belongs to
  // monitor 2 and lists monitors 1 and 3.
  const auto adjacent = adjacent_ids(rects);
  EXPECT_EQ(adjacent[0], (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(adjacent[1], (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(adjacent[2], (std::vector<std::uint32_t>{2}));
  EXPECT_TRUE(adjacent[3].empty());
  // Overlapping rectangles are adjacent too.
  EXPECT_EQ(adjacent_ids({{0, 0, 100, 100}, {50, 50, 100, 100}})[0], (std::vector<std::uint32_t>{2}));
}

// Three monitors in a row.
std::vector<SelectionEntry> row_of_three(std::vector<bool> selected) {
  // An entry is the id, the ids adjacent to it and whether it is selected. Monitor 2 is the one
  // link between 1 and 3, which the cases below rest on. The vector must hold three values, as the
  // indexing is unchecked.
  return {{1, {2}, selected[0]}, {2, {1, 3}, selected[1]}, {3, {2}, selected[2]}};
}

// With nothing selected each tile may start the selection. With 1 alone, 3 is refused because it
// does not touch 1. With all three, 2 is refused because taking it out would leave 1 and 3 apart,
// while either end may go. Applying needs at least two selected monitors.
TEST(MonitorSelectionSensitivity, ThreeInARow) {
  struct Case {
    std::vector<bool> selected;
    std::vector<bool> sensitive;
    bool apply;
  };
  const Case cases[] = {
      {{false, false, false}, {true, true, true}, false}, {{true, false, false}, {true, true, false}, false},
      {{false, true, false}, {true, true, true}, false},  {{true, true, false}, {true, true, true}, true},
      {{false, true, true}, {true, true, true}, true},    {{true, true, true}, {true, false, true}, true},
  };
  for (const Case& c : cases) {
    const auto entries = row_of_three(c.selected);
    for (std::uint32_t id = 1; id <= 3; ++id) {
      EXPECT_EQ(tile_sensitive(id, entries), c.sensitive[id - 1])
          << "tile " << id << " with " << c.selected[0] << c.selected[1] << c.selected[2];
    }
    EXPECT_EQ(apply_sensitive(entries), c.apply);
  }
  EXPECT_FALSE(tile_sensitive(7, row_of_three({true, false, false})));
  EXPECT_FALSE(apply_sensitive({}));
}

TEST(MonitorSelectionSensitivity, CornerTouchingMonitorsGoTogether) {
  const auto adjacent = adjacent_ids({{0, 0, 100, 100}, {100, 100, 100, 100}});
  const std::vector<SelectionEntry> entries = {{1, adjacent[0], true}, {2, adjacent[1], false}};
  EXPECT_TRUE(tile_sensitive(2, entries));
}

TEST(MonitorSelectionSensitivity, ConnectivityWithoutOtherSelectedEntries) {
  // The last argument is how many selected monitors must hang together. The starting entry counts
  // itself even when the list is empty, so 1 is met and 2 is not.
  EXPECT_TRUE(selection_is_connected({1, {}, true}, {}, 1));
  EXPECT_FALSE(selection_is_connected({1, {}, true}, {}, 2));
  EXPECT_TRUE(selection_is_connected({1, {2}, true}, row_of_three({true, false, false}), 1));
  // Two separate groups: removing either end leaves the rest apart.
  const std::vector<SelectionEntry> apart = {{1, {}, true}, {2, {}, true}, {3, {}, true}};
  // No entry names a neighbour, so from monitor 1 one of the three selected is reached, which
  // falls short of 3.
  EXPECT_FALSE(selection_is_connected(apart[0], apart, 3));
}

TEST(MonitorSelectionPreselection, OnlyForTheSavedArrangement) {
  const std::vector<vyx::Rect> two = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
  const std::string saved = "0,0,1920,1080 1920,0,1920,1080";
  struct Case {
    std::vector<vyx::Rect> rects;
    std::string layout;
    std::string selection;
    std::vector<bool> selected;
  };
  // The second row has the saved layout in another order than the monitors and still matches. A
  // monitor more, a changed size, text that is no layout and a doubled space between rectangles
  // each refuse the whole choice. So do two monitors with the same rectangle, which the saved text
  // cannot tell apart.
  const Case cases[] = {
      {two, saved, "1920,0,1920,1080", {false, true}},
      {two, "1920,0,1920,1080 0,0,1920,1080", "0,0,1920,1080 1920,0,1920,1080", {true, true}},
      {{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {3840, 0, 1280, 1024}},
       saved,
       "1920,0,1920,1080",
       {false, false, false}},
      {two, "0,0,1920,1080 1920,0,1280,1024", "1920,0,1920,1080", {false, false}},
      {two, "", "1920,0,1920,1080", {false, false}},
      {two, "garbage", "1920,0,1920,1080", {false, false}},
      {two, "0,0,1920,1080  1920,0,1920,1080", "1920,0,1920,1080", {false, false}},
      {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, "0,0,1920,1080 0,0,1920,1080", "0,0,1920,1080", {false, false}},
  };
  // A refused choice still gives one false for each monitor, so the result can be indexed like the
  // rectangles.
  for (const Case& c : cases) {
    EXPECT_EQ(preselection(c.rects, c.layout, c.selection), c.selected) << c.layout << " / " << c.selection;
  }
}

// Neither the head's name nor its primary flag appears, so a head without a name needs no
// substitute text. The line break stands between heads and not after the last one.
TEST(HighPixelDensityNotice, DescribesEveryHeadOnALine) {
  const vyx::DisplayLayout layout =
      vyx::DisplayLayout::new_({vyx::DisplayHead::new_("A", {0, 0, 1920, 1080}, true, 96),
                                vyx::DisplayHead::new_(std::nullopt, {1920, 0, 2560, 1440}, false, 96)});
  EXPECT_EQ(layout_description(layout), "[0,0, 1920x1080]\n[1920,0, 2560x1440]");
  EXPECT_EQ(layout_description(vyx::DisplayLayout::new_({})), "");
}

}  // namespace
}  // namespace viewer::window
