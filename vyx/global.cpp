/*
 * Wraps the SDK's free functions: texts become temporary C strings that last for the one call,
 * enumerations are passed as raw values, and gboolean answers become bool. Nothing is stored here,
 * so any lasting effect is in the SDK.
 */
#include "vyx/global.hpp"

namespace vyx {

std::optional<std::string> dirs_get_data_dir() { return detail::take_text(vyx_dirs_get_data_dir()); }
std::optional<std::string> dirs_get_locale_dir() { return detail::take_text(vyx_dirs_get_locale_dir()); }
std::optional<std::string> dirs_get_sasl_config_dir() { return detail::take_text(vyx_dirs_get_sasl_config_dir()); }
std::optional<std::string> dirs_get_sasl_plugin_dir() { return detail::take_text(vyx_dirs_get_sasl_plugin_dir()); }

Result<void> sasl_init_client(std::string_view first_dir, std::string_view second_dir) {
  detail::CText c_first(first_dir);
  detail::CText c_second(second_dir);
  GError* error = nullptr;
  vyx_sasl_init_client(c_first.get(), c_second.get(), &error);
  // The error slot alone decides the outcome; the function's own return value is not looked at.
  // take_error takes over the GError, so it must not be freed or read again here.
  if (error) return detail::take_error(error);
  return Result<void>();
}

void sasl_shutdown() { vyx_sasl_shutdown(); }

void root_certificates_init() { vyx_root_certificates_init(); }

bool is_valid_kqt_alpn_versions(std::string_view versions) {
  detail::CText c_versions(versions);
  // gboolean is an integer type, so the comparison with FALSE counts every nonzero answer as true.
  return vyx_is_valid_kqt_alpn_versions(c_versions.get()) != FALSE;
}

bool log_setup(std::string_view name, std::string_view folder, std::string_view level, std::uint32_t max_file_size,
               std::uint32_t rotate, LogRotationSuffix suffix, LogLevel level_value, bool log_to_stderr,
               LogTimestamps timestamps) {
  detail::CText c_name(name);
  detail::CText c_folder(folder);
  detail::CText c_level(level);
  // The text `level` and the enumeration `level_value` are separate SDK arguments, and neither is
  // derived from the other here. Both must be given by the caller.
  return vyx_log_setup(c_name.get(), c_folder.get(), c_level.get(), max_file_size, rotate, suffix.raw(),
                       level_value.raw(), log_to_stderr ? TRUE : FALSE, timestamps.raw()) != FALSE;
}

bool log_setup_metrics(std::string_view name, OptionalText extra) {
  detail::CText c_name(name);
  detail::CText c_extra(extra);
  return vyx_log_setup_metrics(c_name.get(), c_extra.get()) != FALSE;
}

void metrics_rotate_files(std::string_view file_name, std::string_view folder, LogRotationSuffix suffix,
                          std::uint32_t count) {
  detail::CText c_file_name(file_name);
  detail::CText c_folder(folder);
  vyx_metrics_rotate_files(c_file_name.get(), c_folder.get(), suffix.raw(), count);
}

}  // namespace vyx
