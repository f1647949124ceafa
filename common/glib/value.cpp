/*
 * Copies text into and out of string GValues, with an absent optional standing for NULL, so that
 * NULL and the empty string stay distinct on the way back.
 */
#include "common/glib/value.hpp"

namespace corvanes::glib {

void set_value(GValue* value, const char* text) { g_value_set_string(value, text); }

void set_value(GValue* value, const std::string& text) { g_value_set_string(value, text.c_str()); }

void set_value(GValue* value, const std::optional<std::string>& text) {
  g_value_set_string(value, text ? text->c_str() : nullptr);
}

std::optional<std::string> value_string(const GValue* value) {
  const char* text = g_value_get_string(value);
  if (!text) return std::nullopt;
  return std::string(text);
}

}  // namespace corvanes::glib
