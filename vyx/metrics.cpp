/*
 * Wraps the SDK's metric registry and the factories for its reporters. The factories that take
 * text first turn it into C strings, and each factory adopts the pointer its SDK constructor
 * returns into a MetricReporter. That object only carries ownership: register_reporter consumes
 * it, and the registry wrapper keeps no record of it.
 */
#include "vyx/metrics.hpp"

#include "vyx/text.hpp"

namespace vyx {

MetricRegistry MetricRegistry::default_() {
  return detail::required_object<MetricRegistry>(vyx_metric_registry_get_default(),
                                                 "The SDK has no default metric registry");
}

void MetricRegistry::set_default(const std::optional<MetricRegistry>& registry) {
  vyx_metric_registry_set_default(registry ? registry->raw() : nullptr);
}

void MetricRegistry::register_reporter(MetricReporter reporter) const {
  // The rvalue call gives up ownership in the same expression that passes the pointer to the SDK,
  // so nothing is left to release here.
  vyx_metric_registry_register_reporter(raw(), std::move(reporter).hand_over());
}

MetricReporter MetricConsoleReporter::new_() { return MetricReporter::adopt(vyx_metric_console_reporter_new()); }

MetricReporter MetricLogReporter::new_(std::string_view file_stem, std::string_view folder) {
  detail::CText c_file_stem(file_stem);
  detail::CText c_folder(folder);
  // A string_view need not end in NUL, so the two locals own the C strings and must live until
  // this call returns.
  return MetricReporter::adopt(vyx_metric_log_reporter_new(c_file_stem.get(), c_folder.get()));
}

MetricReporter MetricJsonLogReporter::new_(std::string_view file_stem, std::string_view folder,
                                           std::string_view application, std::uint32_t max_files, std::uint32_t rotate,
                                           LogRotationSuffix suffix) {
  detail::CText c_file_stem(file_stem);
  detail::CText c_folder(folder);
  detail::CText c_application(application);
  // max_files and rotate have the same integer type and stand side by side; swapping them would
  // still compile.
  return MetricReporter::adopt(vyx_metric_json_log_reporter_new(c_file_stem.get(), c_folder.get(), c_application.get(),
                                                                max_files, rotate, suffix.raw()));
}

MetricReporter MetricCarbonReporter::new_(std::string_view prefix, std::string_view server_address,
                                          std::uint16_t server_port) {
  detail::CText c_prefix(prefix);
  detail::CText c_server_address(server_address);
  return MetricReporter::adopt(vyx_metric_carbon_reporter_new(c_prefix.get(), c_server_address.get(), server_port));
}

}  // namespace vyx
