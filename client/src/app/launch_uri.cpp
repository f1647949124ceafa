#include "client/src/app/launch_uri.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"

// URLs are read the way browsers read them (WHATWG URL). GLib's URI parser in its relaxed mode
// does the splitting into user, host, port and query; the rules in which browsers differ from
// it for a URL whose scheme is not one of the web's own are checked here on the raw authority:
// the host is taken as written (not split at ";"), a host with a character browsers forbid or
// a missing host after a user name or before a port fails the URL, user names and query values
// are decoded leniently (a "%" without two hexadecimal digits stays), and the query is read as
// form data.

namespace corvanes::app {
namespace {

// Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
std::string strip_input(std::string_view input) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string text;
  text.reserve(end - begin);
  for (char c : input.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  return text;
}

// Each "%" followed by two hexadecimal digits becomes that byte; everything else is copied.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) &&
        g_ascii_isxdigit(text[i + 2])) {
      out += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Invalid UTF-8 (and a NUL byte) is replaced by U+FFFD.
std::string utf8_or_replacement(const std::string& bytes) {
  glib::Unique<gchar> valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return std::string(valid.view());
}

struct QueryPair {
  std::string name;
  std::string value;
};

// application/x-www-form-urlencoded: "&"-separated sequences, the first "=" splits name and
// value, "+" is a space, percent-escapes are decoded.
std::vector<QueryPair> parse_form(std::string_view query) {
  std::vector<QueryPair> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view sequence = query.substr(start, amp - start);
    start = amp + 1;
    if (sequence.empty()) continue;
    std::size_t eq = sequence.find('=');
    std::string name(sequence.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1));
    std::replace(name.begin(), name.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    pairs.push_back({utf8_or_replacement(percent_decode(name)), utf8_or_replacement(percent_decode(value))});
  }
  return pairs;
}

// Characters a host of a URL of this kind must not hold (besides the delimiters that end it).
bool forbidden_in_host(unsigned char c) {
  switch (c) {
    case ' ': case '<': case '>': case '[': case ']': case '\\': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// The host as browsers write it: controls and non-ASCII bytes percent-encoded, nothing decoded.
std::string serialise_opaque_host(std::string_view host) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : host) {
    if (c < 0x20 || c > 0x7E) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct Authority {
  bool has_credentials = false;  // a non-empty user name or password
  std::optional<std::string> host;
};

// Reads the raw authority (after "scheme://", up to "/", "?" or "#"). Fails as browsers do.
// A URL without "//" after the scheme has no host.
std::optional<Authority> read_authority(std::string_view text, std::size_t scheme_length) {
  Authority authority;
  std::string_view rest = text.substr(scheme_length + 1);
  if (!rest.starts_with("//")) return authority;
  rest.remove_prefix(2);
  std::string_view raw = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));

  std::string_view host_port = raw;
  std::size_t at = raw.rfind('@');
  if (at != std::string_view::npos) {
    authority.has_credentials = at > 0 && raw.substr(0, at) != ":";
    host_port = raw.substr(at + 1);
  }
  if (host_port.starts_with(':')) return std::nullopt;  // a port without a host

  std::string_view host;
  if (host_port.starts_with('[')) {
    std::size_t close = host_port.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string inside(host_port.substr(1, close - 1));
    if (inside.find('%') != std::string::npos) return std::nullopt;
    auto address = glib::adopt_ref(g_inet_address_new_from_string(inside.c_str()));
    if (!address || g_inet_address_get_family(address.get()) != G_SOCKET_FAMILY_IPV6) return std::nullopt;
    glib::Unique<gchar> canonical(g_inet_address_to_string(address.get()));
    authority.host = "[" + std::string(canonical.view()) + "]";
    return authority;
  }
  host = host_port.substr(0, std::min(host_port.find(':'), host_port.size()));
  for (unsigned char c : host)
    if (forbidden_in_host(c)) return std::nullopt;
  if (host.empty() && authority.has_credentials) return std::nullopt;
  authority.host = serialise_opaque_host(host);
  return authority;
}

}  // namespace

bool parse_launch_uri(std::string_view input, LaunchValues& values) {
  // Command-line words cannot hold NUL bytes; a text that does is not a launch URI.
  if (input.find('\0') != std::string_view::npos) return false;
  std::string text = strip_input(input);

  // The scheme, lower-cased (an interned string); NULL when the text does not begin with one.
  const char* scheme = g_uri_peek_scheme(text.c_str());
  if (!scheme || scheme != launch_uri::kScheme) return false;

  auto authority = read_authority(text, launch_uri::kScheme.size());
  if (!authority) return false;

  glib::Unique<gchar> user, query;
  glib::Unique<GError> error;
  if (!g_uri_split_with_user(text.c_str(),
                             static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_HAS_PASSWORD |
                                                    G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS),
                             nullptr, user.out(), nullptr, nullptr, nullptr, nullptr, nullptr, query.out(), nullptr,
                             error.out()))
    return false;

  // The user name: taken unless it is not UTF-8 or empty; one holding "@" rejects the URI.
  std::optional<std::string> user_name;
  std::string decoded_user = percent_decode(user.view());
  if (g_utf8_validate_len(decoded_user.data(), decoded_user.size(), nullptr)) {
    if (decoded_user.find('@') != std::string::npos) return false;
    if (!decoded_user.empty()) user_name = std::move(decoded_user);
  }

  std::vector<QueryPair> pairs = parse_form(query.view());
  auto last_value = [&pairs](std::string_view key) -> const std::string* {
    const std::string* found = nullptr;
    for (const QueryPair& pair : pairs)
      if (pair.name == key) found = &pair.value;
    return found;
  };

  if (user_name) values.user_name = std::move(user_name);
  if (authority->host) values.registration_code = std::move(authority->host);
  if (const std::string* v = last_value(launch_uri::kMfaCode)) values.mfa_code = SecretText(*v);
  if (const std::string* v = last_value(launch_uri::kSsoState)) values.sso_state = *v;
  if (const std::string* v = last_value(launch_uri::kSsoAuthCode)) values.sso_auth_code = SecretText(*v);
  if (const std::string* v = last_value(launch_uri::kAuthFlow)) values.auth_flow = *v;
  if (const std::string* v = last_value(launch_uri::kAuthProvider)) values.auth_provider = *v;
  return true;
}

std::optional<protocol::SsoInfo> sso_info(const LaunchValues& values) {
  if (!values.sso_state || values.sso_state->empty() || !values.sso_auth_code || values.sso_auth_code->empty() ||
      !values.auth_provider || values.auth_provider->empty() || !values.auth_flow || values.auth_flow->empty())
    return std::nullopt;
  return protocol::SsoInfo{*values.sso_state, *values.sso_auth_code, *values.auth_provider, *values.auth_flow};
}

}  // namespace corvanes::app
