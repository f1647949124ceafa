#pragma once

// The webcam channel and its local cameras.

#include <gio/gio.h>
#include <vyx/vyx.h>

#include <cstdint>
#include <optional>
#include <string>

#include "vyx/async.hpp"
#include "vyx/enums.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

// One local camera; it stays valid after the camera list changes, until released.
class WebcamDevice : public CountedRecord<VyxWebcamDevice, vyx_webcam_device_ref, vyx_webcam_device_unref> {
 public:
  // A new reference to a camera the SDK lends.
  static WebcamDevice ref_of(VyxWebcamDevice* borrowed) { return WebcamDevice(vyx_webcam_device_ref(borrowed)); }
  static GType static_type() noexcept { return vyx_webcam_device_get_type(); }

  std::int32_t id() const;
  std::optional<std::string> name() const;

 private:
  explicit WebcamDevice(VyxWebcamDevice* owned) noexcept : CountedRecord(owned) {}
};

class Webcam : public ObjectWrapper<VyxWebcam> {
 public:
  explicit Webcam(corvanes::glib::Ref<VyxWebcam> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_webcam_get_type(); }

  // Attaches the selected camera; failures are of the shared-device domain or GIO's.
  void attach(GCancellable* cancellable, Callback<void> callback) const;
  Future<void> attach_future() const;
  void detach() const;
  FeatureStatus status() const;
  std::uint32_t n_devices() const;
  // The camera at `index`; absent at or past the count.
  std::optional<WebcamDevice> device(std::uint32_t index) const;
  std::int32_t device_id() const;
  void set_device_id(std::int32_t device_id) const;
  void set_target_bitrate(std::uint32_t bitrate) const;
};

}  // namespace vyx
