/*
 * Forwards webcam control to the SDK and turns what it returns into C++ values. Attaching is the
 * one asynchronous operation: the future form runs through the callback form, so both share one
 * finish step. Cameras come back as counted references, separate from the channel's own.
 */
#include "vyx/webcam.hpp"

#include "vyx/text.hpp"

namespace vyx {

void Webcam::attach(GCancellable* cancellable, Callback<void> callback) const {
  detail::start_async<void>(
      std::move(callback),
      [](GObject* source, GAsyncResult* result) {
        // GLib requires the error pointer to be null before a call that may set it.
        GError* error = nullptr;
        vyx_webcam_attach_finish(VYX_WEBCAM(source), result, &error);
        return detail::void_result(error);
      },
      [&](GAsyncReadyCallback done, gpointer data) { vyx_webcam_attach_async(raw(), cancellable, done, data); });
}

Future<void> Webcam::attach_future() const {
  return detail::start_future<void>(
      [self = *this](GCancellable* cancellable, Callback<void> done) { self.attach(cancellable, std::move(done)); });
}

void Webcam::detach() const { vyx_webcam_detach(raw()); }
FeatureStatus Webcam::status() const { return FeatureStatus::from_raw(vyx_webcam_get_status(raw())); }
std::uint32_t Webcam::n_devices() const { return vyx_webcam_get_n_devices(raw()); }

std::optional<WebcamDevice> Webcam::device(std::uint32_t index) const {
  VyxWebcamDevice* device = vyx_webcam_get_device(raw(), index);
  if (!device) return std::nullopt;
  // The SDK only lends this pointer; ref_of adds the reference that the returned wrapper later
  // gives back.
  return WebcamDevice::ref_of(device);
}

std::int32_t Webcam::device_id() const { return vyx_webcam_get_device_id(raw()); }
void Webcam::set_device_id(std::int32_t device_id) const { vyx_webcam_set_device_id(raw(), device_id); }
void Webcam::set_target_bitrate(std::uint32_t bitrate) const { vyx_webcam_set_target_bitrate(raw(), bitrate); }

std::int32_t WebcamDevice::id() const { return vyx_webcam_device_get_id(raw()); }
// The SDK hands over this string, so take_text frees it; copy_text here would leak it.
std::optional<std::string> WebcamDevice::name() const { return detail::take_text(vyx_webcam_device_get_name(raw())); }

}  // namespace vyx
