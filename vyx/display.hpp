#pragma once

// The session display. This issue wraps its asynchronous screenshot; layouts, heads, quality
// and the rest come with the display's own wrappers.

#include <gio/gio.h>
#include <vyx/vyx.h>

#include "common/glib/unique.hpp"
#include "vyx/async.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class Display : public ObjectWrapper<VyxDisplay> {
 public:
  explicit Display(corvanes::glib::Ref<VyxDisplay> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_display_get_type(); }

  // The current screenshot as PNG data.
  void screenshot(GCancellable* cancellable, Callback<corvanes::glib::Unique<GBytes>> callback) const;
  Future<corvanes::glib::Unique<GBytes>> screenshot_future() const;
};

}  // namespace vyx
