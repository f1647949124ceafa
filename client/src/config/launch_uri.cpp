#include "client/src/config/launch_uri.hpp"

#include <glib.h>

#include <algorithm>
#include <vector>

#include "common/glib/unique.hpp"
#include "protocol/web_url.hpp"

// The URL is read the way browsers read it (WHATWG URL, protocol::WebUrl): for this scheme the
// host is taken as written (its case kept, escapes not decoded), a bracketed IPv6 address is
// written in its short form, and a host with a character browsers forbid, a user name without
// a host or a port without one fails the URL. The user name and the query values are decoded
// leniently (a "%" without two hexadecimal digits stays) and the query is read as form data.
// The scheme is compared as text: nothing read from a launch URI is kept for the process's
// life (GLib's interned strings would be).

namespace corvanes::config {
namespace {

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
    pairs.push_back(
        {utf8_or_replacement(protocol::percent_decode(name)), utf8_or_replacement(protocol::percent_decode(value))});
  }
  return pairs;
}

}  // namespace

bool parse_launch_uri(std::string_view input, LaunchValues& values) {
  // Command-line words cannot hold NUL bytes; a text that does is not a launch URI.
  if (input.find('\0') != std::string_view::npos) return false;
  auto url = protocol::WebUrl::parse(input);
  if (!url || url->scheme != launch_uri::kScheme) return false;

  // The user name: taken unless it is not UTF-8 or empty; one holding "@" rejects the URI.
  std::optional<std::string> user_name;
  std::string decoded_user = protocol::percent_decode(url->username);
  if (g_utf8_validate_len(decoded_user.data(), decoded_user.size(), nullptr)) {
    if (decoded_user.find('@') != std::string::npos) return false;
    if (!decoded_user.empty()) user_name = std::move(decoded_user);
  }

  std::vector<QueryPair> pairs = parse_form(url->query.value_or(std::string()));
  auto last_value = [&pairs](std::string_view key) -> const std::string* {
    const std::string* found = nullptr;
    for (const QueryPair& pair : pairs)
      if (pair.name == key) found = &pair.value;
    return found;
  };

  if (user_name) values.user_name = std::move(user_name);
  if (url->host) values.registration_code = std::move(url->host);
  if (const std::string* v = last_value(launch_uri::kMfaCode)) values.mfa_code = SecretText(*v);
  // The SSO values of an earlier URI go: what this one lacks stays absent.
  auto sso_value = [&last_value](std::string_view key) -> std::optional<std::string> {
    if (const std::string* v = last_value(key)) return *v;
    return std::nullopt;
  };
  values.sso_state = sso_value(launch_uri::kSsoState);
  values.sso_auth_code.reset();
  if (const std::string* v = last_value(launch_uri::kSsoAuthCode)) values.sso_auth_code = SecretText(*v);
  values.auth_flow = sso_value(launch_uri::kAuthFlow);
  values.auth_provider = sso_value(launch_uri::kAuthProvider);
  return true;
}

std::optional<protocol::SsoInfo> sso_info(const LaunchValues& values) {
  if (!values.sso_state || values.sso_state->empty() || !values.sso_auth_code || values.sso_auth_code->empty() ||
      !values.auth_provider || values.auth_provider->empty() || !values.auth_flow || values.auth_flow->empty())
    return std::nullopt;
  return protocol::SsoInfo{*values.sso_state, *values.sso_auth_code, *values.auth_provider, *values.auth_flow};
}

std::optional<std::string_view> sso_state_without_code(const LaunchValues& values) {
  if (!values.sso_state || values.sso_state->empty()) return std::nullopt;
  if (values.sso_auth_code && !values.sso_auth_code->empty()) return std::nullopt;
  return std::string_view(*values.sso_state);
}

}  // namespace corvanes::config
