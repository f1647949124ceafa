// The display layouts' parts without a display: the layout text of log lines and notices, the
// screen resolution as a head's dpi and the memory that asks for each window size once in a row.

#include "viewer/src/connection/display_layouts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vyx/display.hpp"

namespace viewer::connection {
namespace {

// Fixes the name to "h" and the dpi to 96, so the cases that use it differ only in rectangle and
// primary flag.
vyx::DisplayHead head(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, bool primary = false) {
  return vyx::DisplayHead::new_("h", vyx::Rect{x, y, width, height}, primary, 96);
}

// The expected text carries only offset and size: the primary flag set on the first head leaves no
// mark in it, and neither do name and dpi.
TEST(DescribeLayout, HeadsInOrderAndNothingForNone) {
  EXPECT_EQ(connection_viewer::describe_layout(
                vyx::DisplayLayout::new_({head(0, 0, 1920, 1080, true), head(1920, 0, 1280, 1024)})),
            "[0,0 1920x1080], [1920,0 1280x1024]");
  // A negative offset and a zero width are printed as they are, so a degenerate head still shows
  // up in the text.
  EXPECT_EQ(connection_viewer::describe_layout(vyx::DisplayLayout::new_({head(-5, 7, 0, 1)})), "[-5,7 0x1]");
  EXPECT_EQ(connection_viewer::describe_layout(vyx::DisplayLayout::new_({})), "");
}

// Converting a double outside the target's range to an integer is undefined in C++, so the limits
// have to be applied before the conversion. Infinity ends at the maximum, NaN at 0, and 96.7 gives
// 96 rather than 97.
TEST(LayoutDpi, ClampedToThirtyTwoBitsAndTruncated) {
  struct Row {
    double resolution;
    std::uint32_t dpi;
  };
  const std::vector<Row> rows = {
      {-1.0, 0},
      {-0.5, 0},
      {0.0, 0},
      {0.99, 0},
      {96.7, 96},
      {4294967294.9, 4294967294u},
      {4294967295.0, 4294967295u},
      {1e12, 4294967295u},
      {std::numeric_limits<double>::infinity(), 4294967295u},
      {std::nan(""), 0},
  };
  for (const Row& row : rows) EXPECT_EQ(layout_dpi(row.resolution), row.dpi) << row.resolution;
}

TEST(OneHeadLayout, IsOnePrimaryHeadNamedPrimaryAtTheOrigin) {
  const vyx::DisplayLayout layout = one_head_layout(1280, 720, 144);
  // Fatal on purpose: the next line dereferences head 0, which needs the layout to hold one.
  ASSERT_EQ(layout.n_heads(), 1u);
  const vyx::DisplayHead only = *layout.head(0);
  EXPECT_EQ(only.name(), std::optional<std::string>("primary"));
  EXPECT_EQ(only.rect(), (vyx::Rect{0, 0, 1280, 720}));
  EXPECT_TRUE(only.is_primary());
  EXPECT_EQ(only.dpi(), 144u);
}

TEST(RequestedSize, EachSizeIsAskedForOnceInARowUntilForgotten) {
  struct Step {
    const char* what;
    std::int32_t width;
    std::int32_t height;
    bool asks;
  };
  // The steps share one memory, so their order matters. "back" asks again for 960x540 although
  // that size was asked for earlier, because only the latest size is remembered.
  const std::vector<Step> steps = {
      {"first size", 960, 540, true},
      {"same again", 960, 540, false},
      {"wider", 961, 540, true},
      {"taller", 961, 541, true},
      {"back", 960, 540, true},
      {"clear", 0, 0, false},
      {"same after clear", 960, 540, true},
      {"same once more", 960, 540, false},
  };
  RequestedSize memory;
  for (const Step& step : steps) {
    // The clear row's sizes and flag are not read; the branch checks that both dimensions go back
    // to 0 instead.
    if (std::string(step.what) == "clear") {
      memory.clear();
      EXPECT_EQ(memory.width(), 0);
      EXPECT_EQ(memory.height(), 0);
      continue;
    }
    EXPECT_EQ(memory.take(step.width, step.height), step.asks) << step.what;
    // Checked on refused steps as well: a repeated size leaves the remembered width as it was.
    EXPECT_EQ(memory.width(), step.width) << step.what;
  }
}

}  // namespace
}  // namespace viewer::connection
