#include "viewer/src/base/server_text.hpp"

#include <glib.h>
#include <pango/pango.h>

#include <cstddef>

namespace viewer::base {

std::string valid_text(std::string_view text) {
  // With a length, GLib's check stops at a NUL byte, so the repair replaces that too.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

std::string markup_escaped(std::string_view text) {
  const std::string valid = valid_text(text);
  gchar* escaped = g_markup_escape_text(valid.data(), static_cast<gssize>(valid.size()));
  std::string result;
  for (const char* c = escaped; *c; ++c) {
    // Markup reads a carriage return as a line end (a line feed); a reference keeps it.
    if (*c == '\r') {
      result += "&#13;";
    } else {
      result += *c;
    }
  }
  g_free(escaped);
  return result;
}

std::string markup_or_plain(std::string_view markup) {
  if (markup.size() <= static_cast<std::size_t>(G_MAXINT) &&
      g_utf8_validate(markup.data(), static_cast<gssize>(markup.size()), nullptr) &&
      pango_parse_markup(markup.data(), static_cast<int>(markup.size()), 0, nullptr, nullptr, nullptr, nullptr)) {
    return std::string(markup);
  }
  return markup_escaped(markup);
}

}  // namespace viewer::base
