#pragma once

// The SDK's monitor of the local machine's resources.

#include <vyx/vyx.h>

#include <string_view>

#include "vyx/wrappers.hpp"

namespace vyx {

class SystemResourceMonitor : public ReleasedRecord<VyxSystemResourceMonitor, vyx_system_resource_monitor_unref> {
 public:
  static SystemResourceMonitor new_(std::string_view name);

 private:
  explicit SystemResourceMonitor(VyxSystemResourceMonitor* owned) noexcept : UniqueRecord(owned) {}
};

}  // namespace vyx
