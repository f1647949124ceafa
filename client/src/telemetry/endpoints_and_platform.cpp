#include "client/src/telemetry/endpoints_and_platform.hpp"

#include <glib.h>

#include <mutex>
#include <optional>
#include <string_view>

#include "client/src/config/settings_schemas.hpp"
#include "client/src/logging/log.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"

namespace corvanes::telemetry {
namespace {

// The module label these records have always carried; log readers look for it.
constexpr auto kLog = logging::LogTarget::client("client::crash_metric_utils");

// GSettings gives no reason when it refuses a value; a key that cannot be set is a key that
// is not writable.
constexpr std::string_view kReadonlyReason = "Can't set readonly key";

// The value of the first line of `path` that begins with `key`: the rest of the line without
// its line end and without any double quote. None when the file cannot be read, holds no such
// line, or a line before it is not UTF-8 text.
std::optional<std::string> release_value(const std::string& path, std::string_view key) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return std::nullopt;
  const std::string text(contents, length);
  g_free(contents);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) return std::nullopt;
    if (!line.starts_with(key)) continue;
    std::string value;
    for (char c : line.substr(key.size()))
      if (c != '"') value += c;
    return value;
  }
  return std::nullopt;
}

std::mutex version_mutex;
std::optional<std::string> version_slot;

}  // namespace

void store_endpoints(const protocol::UserSettings& settings) { store_endpoints(settings, nullptr); }

void store_endpoints(const protocol::UserSettings& user_settings, GSettingsBackend* backend) {
  const auto settings = glib::open_settings(config::settings::kRegistrationDetailsSchema, backend);
  struct Row {
    const std::optional<std::string>& value;
    const char* key;
    const char* error;  // the message before the reason
    const char* success;
  };
  const Row rows[] = {
      {user_settings.region_endpoint, config::settings::kRegionEndpoint,
       "Error setting region endpoint: ", "Region endpoint set successfully!"},
      {user_settings.metrics_endpoint, config::settings::kMetricEndpoint,
       "Error setting metric endpoint: ", "Metric endpoint set successfully!"},
      {user_settings.metrics_ipv6endpoint, config::settings::kMetricEndpointIpv6DualStack,
       "Error setting IPv6 metric endpoint: ", "Dual Stack IPv6 Metric endpoint set successfully!"},
  };
  for (const Row& row : rows) {
    if (!row.value) continue;
    if (g_settings_set_string(settings.get(), row.key, row.value->c_str()))
      logging::debug(kLog, "{}", row.success);
    else
      logging::error(kLog, "{}{}", row.error, kReadonlyReason);
  }
}

std::string read_platform_version(const ReleaseFiles& files) {
  auto name = release_value(files.os_release, "NAME=");
  if (!name) name = release_value(files.lsb_release, "DISTRIB_ID=");
  auto version = release_value(files.os_release, "VERSION_ID=");
  if (!version) version = release_value(files.lsb_release, "DISTRIB_RELEASE=");
  return fmt::format("{} {}", name.value_or("Linux"), version.value_or(""));
}

std::string platform_version() { return platform_version(ReleaseFiles{}); }

std::string platform_version(const ReleaseFiles& files) {
  {
    std::lock_guard lock(version_mutex);
    if (version_slot) return *version_slot;
  }
  // Read without the lock: two first callers may both read, and both find the same text.
  std::string text = read_platform_version(files);
  std::lock_guard lock(version_mutex);
  version_slot = text;
  return text;
}

}  // namespace corvanes::telemetry
