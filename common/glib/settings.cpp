/*
 * Opens GSettings objects and copies their string values into C++ strings, with Unique holding
 * GLib's allocations meanwhile.
 */
#include "common/glib/settings.hpp"

#include "common/glib/unique.hpp"

namespace corvanes::glib {

Ref<GSettings> open_settings(const char* schema, GSettingsBackend* backend) {
  return adopt_ref(backend ? g_settings_new_with_backend(schema, backend) : g_settings_new(schema));
}

std::string string_setting(GSettings* settings, const char* key) {
  Unique<gchar> value(g_settings_get_string(settings, key));
  return value ? std::string(value.get()) : std::string();
}

std::vector<std::string> string_list_setting(GSettings* settings, const char* key) {
  Unique<gchar*> values(g_settings_get_strv(settings, key));
  std::vector<std::string> list;
  // The array ends at a null pointer, so an empty array, like a null one, gives an empty list.
  for (gchar** value = values.get(); value && *value; ++value) list.emplace_back(*value);
  return list;
}

}  // namespace corvanes::glib
