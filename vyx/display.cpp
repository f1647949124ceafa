#include "vyx/display.hpp"

namespace vyx {

using Bytes = corvanes::glib::Unique<GBytes>;

void Display::screenshot(GCancellable* cancellable, Callback<Bytes> callback) const {
  detail::start_async<Bytes>(
      std::move(callback),
      [](GObject* source, GAsyncResult* result) -> Result<Bytes> {
        GError* error = nullptr;
        Bytes bytes(vyx_display_get_screenshot_finish(VYX_DISPLAY(source), result, &error));
        return detail::value_result(std::move(bytes), error, "vyx_display_get_screenshot_finish");
      },
      [&](GAsyncReadyCallback done, gpointer data) {
        vyx_display_get_screenshot_async(raw(), cancellable, done, data);
      });
}

Future<Bytes> Display::screenshot_future() const {
  return detail::start_future<Bytes>([self = *this](GCancellable* cancellable, Callback<Bytes> done) {
    self.screenshot(cancellable, std::move(done));
  });
}

}  // namespace vyx
