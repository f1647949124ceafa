/*
 * Wraps the compiled-in bytes in a GResource and adds it to GIO's global table, with a lock and a
 * flag so that concurrent callers register it once.
 */
#include "viewer/src/app/resources.hpp"

#include <gio/gio.h>

#include <mutex>

#include "common/glib/unique.hpp"
#include "viewer/data/resource_bundle.hpp"

namespace viewer::app {

corvanes::Result<void> register_resource_bundle() {
  static std::mutex mutex;
  static bool registered = false;
  std::lock_guard lock(mutex);
  if (registered) return {};

  auto data = data::resource_bundle();
  corvanes::glib::Unique<GBytes> bytes(g_bytes_new_static(data.data(), data.size()));
  corvanes::glib::Unique<GError> error;
  corvanes::glib::Unique<GResource> resource(g_resource_new_from_data(bytes.get(), error.out()));
  if (!resource) return corvanes::Error::from_gerror(error.get());
  // The resource table keeps its own reference for the life of the process.
  g_resources_register(resource.get());
  // Set only after success, so a call that failed can be tried again.
  registered = true;
  return {};
}

}  // namespace viewer::app
