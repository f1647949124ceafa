#pragma once

// A plain rectangle, copied out of the SDK; the SDK's rectangle has the same layout, so a Rect
// is passed to the SDK by address.

#include <vyx/vyx.h>

#include <cstdint>

namespace vyx {

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  // Through the SDK's own constructor.
  static Rect new_(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

  const VyxRect* c_rect() const noexcept { return reinterpret_cast<const VyxRect*>(this); }
  VyxRect* c_rect() noexcept { return reinterpret_cast<VyxRect*>(this); }

  friend bool operator==(const Rect&, const Rect&) = default;
};

static_assert(sizeof(Rect) == sizeof(VyxRect));

}  // namespace vyx
