#pragma once

// Reading GSettings: opening a schema's settings and the values of its string keys.

#include <gio/gio.h>

#include <string>
#include <vector>

#include "common/glib/ref.hpp"

namespace corvanes::glib {

// New settings of the installed `schema` on `backend`, or on the default backend when there is
// none. As with g_settings_new, a schema that is not installed is a programming error.
[[nodiscard]] Ref<GSettings> open_settings(const char* schema, GSettingsBackend* backend = nullptr);

// The value of the string key `key`.
[[nodiscard]] std::string string_setting(GSettings* settings, const char* key);

// The values of the string-array key `key`, in their stored order.
[[nodiscard]] std::vector<std::string> string_list_setting(GSettings* settings, const char* key);

}  // namespace corvanes::glib
