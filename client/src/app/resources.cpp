#include "client/src/app/resources.hpp"

#include <gio/gio.h>

#include <mutex>

#include "client/data/resource_bundle.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::app {

Result<void> register_resource_bundle() {
  static std::mutex mutex;
  static bool registered = false;
  std::lock_guard lock(mutex);
  if (registered) return {};

  auto data = client_data::resource_bundle();
  glib::Unique<GBytes> bytes(g_bytes_new_static(data.data(), data.size()));
  glib::Unique<GError> error;
  glib::Unique<GResource> resource(g_resource_new_from_data(bytes.get(), error.out()));
  if (!resource) return Error::from_gerror(error.get());
  // The resource table keeps its own reference for the life of the process.
  g_resources_register(resource.get());
  registered = true;
  return {};
}

}  // namespace corvanes::app
