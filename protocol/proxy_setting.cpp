/*
 * Converts the proxy choice between user text, URL form and stored settings. Parsing tries the
 * fixed words first and only then reads the text as a URL, whose scheme goes through
 * proxy_kind_from_name. Word comparisons use lower-cased copies, so letter case does not matter.
 */
#include "protocol/proxy_setting.hpp"

#include "common/glib/unique.hpp"
#include "protocol/web_url.hpp"

namespace corvanes::protocol {

namespace {

std::string utf8_lower(std::string_view text) {
  // g_utf8_strdown needs valid UTF-8, so other bytes come back unchanged and simply match none of
  // the known words.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  glib::Unique<gchar> lower(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
  return std::string(lower.view());
}

// Removes white space (Unicode) at both ends.
std::string_view trim_unicode_space(std::string_view text) {
  // The character steps below would misread malformed UTF-8, so such text is returned untrimmed.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // Steps back a whole character, since a Unicode space may take several bytes; null means none
    // is left before end.
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !g_unichar_isspace(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

std::string_view proxy_kind_name(ProxyKind kind) {
  switch (kind) {
    case ProxyKind::None:
      return "None";
    case ProxyKind::System:
      return "System";
    case ProxyKind::Http:
      return "Http";
  }
  return "None";
}

Result<ProxyKind> proxy_kind_from_name(std::string_view word) {
  std::string lower = utf8_lower(word);
  if (lower == "direct" || lower == "none") return ProxyKind::None;
  if (lower == "system" || lower.empty()) return ProxyKind::System;
  if (lower == "http") return ProxyKind::Http;
  return Error("Invalid proxy type '" + std::string(word) + "'");
}

// Converts by number, so ProxyType must keep the same order as ProxyKind: 0, 1, 2.
ProxyType proxy_type_of(ProxyKind kind) { return static_cast<ProxyType>(static_cast<int>(kind)); }

Result<ProxySetting> ProxySetting::parse(std::string_view text) {
  std::string word = utf8_lower(trim_unicode_space(text));
  if (word == "system") return ProxySetting{std::nullopt, 0, ProxyKind::System};
  if (word == "none") return ProxySetting{std::nullopt, 0, ProxyKind::None};

  // Parses the original text, not the trimmed and lower-cased word, which serves only the two
  // comparisons above.
  auto url = WebUrl::parse(text);
  if (!url) return Error("Invalid proxy URL: " + url.error().message);
  auto kind = proxy_kind_from_name(url->scheme);
  if (!kind) return std::move(kind).error();
  // An empty host (possible for schemes other than http) counts as none.
  if (!url->host || url->host->empty())
    return Error("Host is required for proxy of type: " + std::string(proxy_kind_name(*kind)));
  ProxySetting setting;
  setting.kind = *kind;
  setting.host = url->host;
  // A port written as 0 means no port, like one left out.
  setting.port = url->port.value_or(0);
  return setting;
}

std::string ProxySetting::to_proxy_string() const {
  switch (kind) {
    case ProxyKind::None:
      return "none";
    case ProxyKind::System:
      return "system";
    case ProxyKind::Http:
      break;
  }
  std::string out = "http://";
  if (host) out += *host;
  if (port != 0) {
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

// Takes a null value as well, which gives System (1) like any unknown nick.
int proxy_type_from_settings_value(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return static_cast<int>(ProxyKind::System);
  std::string nick = utf8_lower(g_variant_get_string(value, nullptr));
  if (nick == "none") return static_cast<int>(ProxyKind::None);
  if (nick == "custom") return static_cast<int>(ProxyKind::Http);
  return static_cast<int>(ProxyKind::System);
}

}  // namespace corvanes::protocol
