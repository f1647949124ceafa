#include "vyx/webcam.hpp"

namespace vyx {

void Webcam::attach(GCancellable* cancellable, Callback<void> callback) const {
  detail::start_async<void>(
      std::move(callback),
      [](GObject* source, GAsyncResult* result) {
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

}  // namespace vyx
