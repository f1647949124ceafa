#pragma once

// The SDK's metric registry and its four reporters. A reporter is created, handed to a
// registry, and from then on belongs to the SDK.

#include <vyx/vyx.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "vyx/enums.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class MetricReporter : public HandedOver<VyxMetricReporter> {
 public:
  static MetricReporter adopt(VyxMetricReporter* owned) noexcept { return MetricReporter(owned); }

 private:
  explicit MetricReporter(VyxMetricReporter* owned) noexcept : HandedOver(owned) {}
};

class MetricRegistry : public ObjectWrapper<VyxMetricRegistry> {
 public:
  explicit MetricRegistry(corvanes::glib::Ref<VyxMetricRegistry> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_metric_registry_get_type(); }

  // The default registry (a new reference), created by the SDK on first use.
  static MetricRegistry default_();
  // Absent drops the default registry.
  static void set_default(const std::optional<MetricRegistry>& registry);

  // The registry takes the reporter over.
  void register_reporter(MetricReporter reporter) const;
};

// Writes to standard error.
struct MetricConsoleReporter {
  static MetricReporter new_();
};
struct MetricLogReporter {
  static MetricReporter new_(std::string_view file_stem, std::string_view folder);
};
struct MetricJsonLogReporter {
  static MetricReporter new_(std::string_view file_stem, std::string_view folder, std::string_view application,
                             std::uint32_t max_files, std::uint32_t rotate, LogRotationSuffix suffix);
};
struct MetricCarbonReporter {
  static MetricReporter new_(std::string_view prefix, std::string_view server_address, std::uint16_t server_port);
};

}  // namespace vyx
