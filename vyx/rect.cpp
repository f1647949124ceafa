/*
 * Builds a rectangle with the SDK's constructor, copies its four fields and frees it.
 */
#include "vyx/rect.hpp"

namespace vyx {

Rect Rect::new_(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  VyxRect* rect = vyx_rect_new(x, y, width, height);
  Rect copy{rect->x, rect->y, rect->width, rect->height};
  vyx_rect_free(rect);
  return copy;
}

}  // namespace vyx
