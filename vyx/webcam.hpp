#pragma once

// The webcam channel. This issue wraps its asynchronous attach; the device list and the
// status come with the devices' own wrappers.

#include <gio/gio.h>
#include <vyx/vyx.h>

#include "vyx/async.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class Webcam : public ObjectWrapper<VyxWebcam> {
 public:
  explicit Webcam(corvanes::glib::Ref<VyxWebcam> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_webcam_get_type(); }

  // Attaches the selected camera; failures are of the shared-device domain or GIO's.
  void attach(GCancellable* cancellable, Callback<void> callback) const;
  Future<void> attach_future() const;
};

}  // namespace vyx
