/*
 * Cleans up option text and maps keywords to SDK enum values, with functions that share no state.
 * The list path is layered: parse_kqt_alpn_versions calls normalize_comma_list, which trims each
 * part through trim_unicode_white_space, and the SDK judges the result last. The transport,
 * certificate and renderer parsers lower-case their word through one helper before comparing,
 * while the extensions policy is compared as given. None of these keyword parsers trims, so "
 * quic" with a leading space is refused.
 */
#include "viewer/src/config/conversions.hpp"

#include <glib.h>

#include "common/glib/unique.hpp"
#include "vyx/global.hpp"

namespace viewer::config {

bool is_unicode_white_space(gunichar c) noexcept {
  // The White_Space property list. g_unichar_isspace misses U+0085 (NEXT LINE), so the list is
  // spelled out rather than taken from GLib's categories.
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 to U+200A are the fixed-width spaces; U+200B (zero width space) lies just outside
      // the range and is kept as text.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
  // The character functions below need valid UTF-8, so this check has to come first. With an
  // explicit length it also fails on an embedded NUL byte, and such text comes back untrimmed.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end) {
    gunichar c = g_utf8_get_char(begin);
    if (!is_unicode_white_space(c)) break;
    begin = g_utf8_next_char(begin);
  }
  // Steps back one whole character at a time, never into the middle of a multi-byte one. For text
  // of white space alone the first loop has already moved begin to end, so this one does not run
  // and the result is empty.
  while (end > begin) {
    const char* previous = g_utf8_find_prev_char(begin, end);
    if (!previous) break;
    if (!is_unicode_white_space(g_utf8_get_char(previous))) break;
    end = previous;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

std::string normalize_comma_list(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // Each comma found is written back once, so the number of parts is kept: "a, b ,,c" becomes
  // "a,b,,c", and an empty text stays empty.
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string_view part =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    out.append(trim_unicode_white_space(part));
    if (comma == std::string_view::npos) break;
    out.push_back(',');
    start = comma + 1;
  }
  return out;
}

std::optional<std::string> parse_kqt_alpn_versions(std::string_view text) {
  std::string list = normalize_comma_list(text);
  // The SDK sees the trimmed list, and that same text is returned, so what the caller stores is
  // exactly what was accepted.
  if (!vyx::is_valid_kqt_alpn_versions(list)) return std::nullopt;
  return list;
}

namespace {

// Full Unicode lower-casing; text that is not UTF-8 matches nothing.
std::optional<std::string> lower(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  corvanes::glib::Unique<gchar> down(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
  return std::string(down.get());
}

}  // namespace

std::optional<vyx::TransportSelection> parse_transport_selection(std::string_view text) {
  auto word = lower(text);
  if (!word) return std::nullopt;
  if (*word == "quic") return vyx::TransportSelection(vyx::TransportSelection::Quic);
  if (*word == "websocket") return vyx::TransportSelection(vyx::TransportSelection::Websocket);
  return std::nullopt;
}

std::optional<vyx::CertificateValidationPolicy> parse_certificate_validation_policy(std::string_view text) {
  using P = vyx::CertificateValidationPolicy;
  auto word = lower(text);
  if (!word) return std::nullopt;
  if (*word == "strict") return P(P::Strict);
  if (*word == "accept-untrusted" || *word == "acceptuntrusted") return P(P::AcceptUntrusted);
  if (*word == "ask-user" || *word == "askuser") return P(P::AskUser);
  return std::nullopt;
}

std::optional<vyx::RendererType> parse_renderer_type(std::string_view text) {
  using R = vyx::RendererType;
  auto word = lower(text);
  if (!word) return std::nullopt;
  if (*word == "hw" || *word == "hardware") return R(R::Hardware);
  if (*word == "sw" || *word == "software") return R(R::Software);
  if (*word == "glx") return R(R::Glx);
  return std::nullopt;
}

std::optional<vyx::ExtensionsManagerLoadPolicy> parse_extensions_load_policy(std::string_view text) {
  using L = vyx::ExtensionsManagerLoadPolicy;
  if (text == "all") return L(L::All);
  if (text == "only-signed") return L(L::OnlySigned);
  return std::nullopt;
}

std::optional<vyx::Proxy> parse_proxy(std::string_view text) { return vyx::Proxy::parse(text); }

// "/a/b//" becomes "/a/b", and "/" becomes the empty string.
std::string trim_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace viewer::config
