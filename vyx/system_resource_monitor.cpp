/*
 * Creates a resource monitor under a name, passed as a temporary C string.
 */
#include "vyx/system_resource_monitor.hpp"

#include "vyx/text.hpp"

namespace vyx {

SystemResourceMonitor SystemResourceMonitor::new_(std::string_view name) {
  detail::CText c_name(name);
  return SystemResourceMonitor(vyx_system_resource_monitor_new(c_name.get()));
}

}  // namespace vyx
