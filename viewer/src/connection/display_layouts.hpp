#pragma once

// What the connection viewer's display layouts work out without GTK: the one-head layout it asks
// the session for while the display follows the window or a fixed resolution, the text of a
// layout in log lines and notices, and the memory that asks for each window size once in a row.
//
//   if (memory.take(width, height)) display.request_layout(one_head_layout(width, height, dpi));
//   logging::warn(kLog, "... Server: {}", connection_viewer::describe_layout(server));

#include <cstdint>
#include <string>

#include "vyx/display.hpp"

namespace viewer::connection {

// The match flags of a server layout against a client layout (any order of the heads).
inline constexpr std::uint32_t kLayoutMatchFlags = 7;

namespace connection_viewer {

// Each head as "[x,y wxh]", in head order, joined by ", "; empty without heads.
std::string describe_layout(const vyx::DisplayLayout& layout);

}  // namespace connection_viewer

// The screen's resolution (dots per inch, -1 when none is set) as a head's dpi: clamped to
// 0..4294967295 and truncated; not-a-number gives 0.
std::uint32_t layout_dpi(double resolution);

// One head "primary" at (0, 0) of the size, flagged primary, with `dpi`.
vyx::DisplayLayout one_head_layout(std::int32_t width, std::int32_t height, std::uint32_t dpi);

// The window size last asked for, so that a storm of allocations asks for each size once.
class RequestedSize {
 public:
  // True when (width, height) differs from the size last taken, which it then becomes.
  bool take(std::int32_t width, std::int32_t height) {
    if (width == width_ && height == height_) return false;
    width_ = width;
    height_ = height;
    return true;
  }
  // Forgets the size: the next one is asked for whatever it is.
  void clear() { width_ = height_ = 0; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
};

}  // namespace viewer::connection
