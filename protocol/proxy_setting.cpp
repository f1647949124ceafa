#include "protocol/proxy_setting.hpp"

#include <array>

#include "common/glib/unique.hpp"

namespace corvanes::protocol {

namespace {

std::string utf8_lower(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  glib::Unique<gchar> lower(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
  return std::string(lower.view());
}

// Removes white space (Unicode) at both ends.
std::string_view trim_unicode_space(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !g_unichar_isspace(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

struct SpecialScheme {
  std::string_view name;
  int default_port;
};
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
                                                        {"ftp", 21}, {"file", -1}}};

const SpecialScheme* special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes)
    if (s.name == scheme) return &s;
  return nullptr;
}

bool is_forbidden_host_char(unsigned char c, bool domain) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    case '%':
      return domain;
    default:
      return false;
  }
}

struct Url {
  std::string scheme;
  std::optional<std::string> host;  // as text: a domain, a dotted IPv4 or a bracketed IPv6
  int port = -1;                    // -1: none, or the scheme's default
};

// Parses an absolute URL the way browsers do, as far as a proxy address needs: GLib splits the
// text; the steps around it give what GLib leaves out (stripping of surrounding controls and
// spaces, removal of tabs and line breaks, lower-cased domains and the leaving out of a default
// port for the special schemes, and the refusal of empty or malformed hosts).
Result<Url> parse_url(std::string_view input) {
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string text;
  for (char c : input.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  // The scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
  std::size_t colon = 0;
  bool scheme_ok = !text.empty() && g_ascii_isalpha(text[0]);
  for (colon = 1; scheme_ok && colon < text.size() && text[colon] != ':'; ++colon) {
    char c = text[colon];
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') scheme_ok = false;
  }
  if (!scheme_ok || colon >= text.size()) return Error("relative URL without a base");
  std::string scheme = text.substr(0, colon);
  for (char& c : scheme) c = g_ascii_tolower(c);
  const SpecialScheme* special = special_scheme(scheme);
  if (special) {
    // Special schemes take the authority whatever slashes follow, and read '\' as '/'.
    std::string rest = text.substr(colon + 1);
    for (char& c : rest)
      if (c == '\\') c = '/';
    std::size_t skip = rest.find_first_not_of('/');
    text = scheme + "://" + (skip == std::string::npos ? std::string() : rest.substr(skip));
  }

  glib::Unique<gchar> host;
  gint port = -1;
  glib::Unique<GError> error;
  if (!g_uri_split(text.c_str(), G_URI_FLAGS_NONE, nullptr, nullptr, host.out(), &port, nullptr, nullptr, nullptr,
                   error.out()))
    return Error(error->message);

  Url url;
  url.scheme = scheme;
  url.port = port;
  if (host) {
    std::string h = host.get();
    bool ipv6 = h.find(':') != std::string::npos;
    if (ipv6) {
      url.host = "[" + h + "]";
    } else if (special) {
      if (h.empty() && special->default_port != -1) return Error("empty host");
      for (unsigned char c : h)
        if (is_forbidden_host_char(c, true)) return Error("invalid domain character");
      for (char& c : h) c = g_ascii_tolower(c);
      url.host = h;
    } else {
      for (unsigned char c : h)
        if (is_forbidden_host_char(c, false)) return Error("invalid host character");
      if (!h.empty()) url.host = h;
    }
  }
  if (special && url.port == special->default_port) url.port = -1;
  return url;
}

}  // namespace

std::string_view proxy_kind_name(ProxyKind kind) {
  switch (kind) {
    case ProxyKind::None: return "None";
    case ProxyKind::System: return "System";
    case ProxyKind::Http: return "Http";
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

ProxyType proxy_type_of(ProxyKind kind) { return static_cast<ProxyType>(static_cast<int>(kind)); }

Result<ProxySetting> ProxySetting::parse(std::string_view text) {
  std::string word = utf8_lower(trim_unicode_space(text));
  if (word == "system") return ProxySetting{std::nullopt, 0, ProxyKind::System};
  if (word == "none") return ProxySetting{std::nullopt, 0, ProxyKind::None};

  auto url = parse_url(text);
  if (!url) return Error("Invalid proxy URL: " + url.error().message);
  auto kind = proxy_kind_from_name(url->scheme);
  if (!kind) return std::move(kind).error();
  if (!url->host) return Error("Host is required for proxy of type: " + std::string(proxy_kind_name(*kind)));
  ProxySetting setting;
  setting.kind = *kind;
  setting.host = url->host;
  setting.port = url->port < 0 ? 0 : static_cast<std::uint16_t>(url->port);
  return setting;
}

std::string ProxySetting::to_proxy_string() const {
  switch (kind) {
    case ProxyKind::None: return "none";
    case ProxyKind::System: return "system";
    case ProxyKind::Http: break;
  }
  std::string out = "http://";
  if (host) out += *host;
  if (port != 0) out += ":" + std::to_string(port);
  return out;
}

int proxy_type_from_settings_value(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return static_cast<int>(ProxyKind::System);
  std::string nick = utf8_lower(g_variant_get_string(value, nullptr));
  if (nick == "none") return static_cast<int>(ProxyKind::None);
  if (nick == "custom") return static_cast<int>(ProxyKind::Http);
  return static_cast<int>(ProxyKind::System);
}

}  // namespace corvanes::protocol
