/*
 * Builds the SDK's quality record from two settings objects, one holding the chosen mode and the
 * other a pair of numbers for each mode. The mode selects the range key, read_range fetches the
 * pair, and mode and pair go into the record together.
 */
#include "viewer/src/config/display_quality.hpp"

#include <gio/gio.h>

#include <cstdint>

#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/logging/log.hpp"

namespace viewer::config {
namespace {

// The module path its records have always carried.
constexpr auto kLog = logging::Target::viewer("viewer::settings_utils");

struct Range {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

Range read_range(GSettings* settings, const char* key) {
  guint32 first = 0;
  guint32 second = 0;
  // The format string must match the key's type in the schema, and each "u" writes 32 bits through
  // its pointer, hence the guint32 locals.
  g_settings_get(settings, key, "(uu)", &first, &second);
  return {first, second};
}

}  // namespace

vyx::DisplayQuality display_quality() {
  auto connection = corvanes::glib::open_settings(config::kStateConnectionSchema);
  auto quality = corvanes::glib::open_settings(config::kQualitySchema);

  const auto mode = vyx::DisplayQualityMode::from_raw(g_settings_get_enum(connection.get(), "quality"));
  // Preset so that the smooth case and the unknown case share one key; only sharp replaces it.
  const char* range_key = "smooth-range";
  switch (mode.value()) {
    case vyx::DisplayQualityMode::Smooth:
      break;
    case vyx::DisplayQualityMode::Sharp:
      range_key = "sharp-range";
      break;
    default:
      logging::warn(kLog, "Unknown quality mode, using smooth range");
      break;
  }
  const Range range = read_range(quality.get(), range_key);
  return vyx::DisplayQuality::new_(mode, range.first, range.second);
}

}  // namespace viewer::config
