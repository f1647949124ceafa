/*
 * Describes display layouts as text, converts a screen resolution to a whole dpi, and builds the
 * layout with a single head.
 */
#include "viewer/src/connection/display_layouts.hpp"

#include <fmt/format.h>

#include <cmath>

#include "vyx/rect.hpp"

namespace viewer::connection {

namespace connection_viewer {

std::string describe_layout(const vyx::DisplayLayout& layout) {
  std::string text;
  for (std::uint32_t i = 0, n = layout.n_heads(); i < n; ++i) {
    auto head = layout.head(i);
    // The text ends at the first head that cannot be read, keeping the heads before it.
    if (!head) break;
    const vyx::Rect rect = head->rect();
    if (!text.empty()) text += ", ";
    text += fmt::format("[{},{} {}x{}]", rect.x, rect.y, rect.width, rect.height);
  }
  return text;
}

}  // namespace connection_viewer

std::uint32_t layout_dpi(double resolution) {
  // Not-a-number needs its own test: it fails both comparisons and would reach the cast, which is
  // undefined for it. A resolution of 96.7 passes both tests and gives 96, and 0.5 gives 0.
  if (std::isnan(resolution) || resolution <= 0) return 0;
  if (resolution >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(resolution);
}

vyx::DisplayLayout one_head_layout(std::int32_t width, std::int32_t height, std::uint32_t dpi) {
  return vyx::DisplayLayout::new_({vyx::DisplayHead::new_("primary", vyx::Rect{0, 0, width, height}, true, dpi)});
}

}  // namespace viewer::connection
