#pragma once

// The SDK functions that belong to no session: its folders, SASL, root certificates, the check
// of a transport version list, and the log and metrics set-up.

#include <vyx/vyx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vyx/enums.hpp"
#include "vyx/error.hpp"
#include "vyx/text.hpp"

namespace vyx {

// The SDK's folders; absent when the SDK has none.
std::optional<std::string> dirs_get_data_dir();
std::optional<std::string> dirs_get_locale_dir();
std::optional<std::string> dirs_get_sasl_config_dir();
std::optional<std::string> dirs_get_sasl_plugin_dir();

// The two folders are passed through in the order given.
Result<void> sasl_init_client(std::string_view first_dir, std::string_view second_dir);
void sasl_shutdown();
void root_certificates_init();

// Whether the text is a comma-separated list of protocol versions that the SDK knows.
bool is_valid_kqt_alpn_versions(std::string_view versions);

// Sets up the SDK's own log files; false when that failed.
bool log_setup(std::string_view name, std::string_view folder, std::string_view level, std::uint32_t max_file_size,
               std::uint32_t rotate, LogRotationSuffix suffix, LogLevel level_value, bool log_to_stderr,
               LogTimestamps timestamps);
bool log_setup_metrics(std::string_view name, OptionalText extra);
void metrics_rotate_files(std::string_view file_name, std::string_view folder, LogRotationSuffix suffix,
                          std::uint32_t count);

}  // namespace vyx

extern "C" {
// The SDK's cursor type. Exported by the viewer program so that a link against the SDK can be
// checked from outside; nothing in the viewer calls it.
GType circular_link_canary_vyx_rs(void);
}
