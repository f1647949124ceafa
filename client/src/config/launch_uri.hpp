#pragma once

// Launch URIs: corvanes://username@registration-code?MFACode=mfa-code, with four optional SSO
// keys (SsoState, SsoAuthCode, AuthProvider, AuthFlow) that carry a single-sign-on result.

#include <optional>
#include <string>
#include <string_view>

#include "common/secret/secret_text.hpp"
#include "protocol/sso_info.hpp"

namespace corvanes::config {

namespace launch_uri {
inline constexpr std::string_view kScheme = "corvanes";
inline constexpr std::string_view kMfaCode = "MFACode";
inline constexpr std::string_view kSsoState = "SsoState";
inline constexpr std::string_view kSsoAuthCode = "SsoAuthCode";
inline constexpr std::string_view kAuthProvider = "AuthProvider";
inline constexpr std::string_view kAuthFlow = "AuthFlow";
}  // namespace launch_uri

// The values gathered from accepted launch URIs. The user name, registration code and MFA code
// merge: a later URI replaces only those it carries. The four SSO values belong to one sign-in
// and come from the URI accepted last alone, so an earlier sign-in's code never completes a
// later one.
struct LaunchValues {
  std::optional<std::string> registration_code;
  std::optional<std::string> user_name;
  std::optional<SecretText> mfa_code;
  std::optional<std::string> sso_state;
  std::optional<SecretText> sso_auth_code;
  std::optional<std::string> auth_provider;
  std::optional<std::string> auth_flow;
};

// Reads `text` as an absolute URL by the rules browsers use (WHATWG URL). True when it is a
// launch URI of this client; its values are then stored into `values`. False, with nothing
// stored, for anything else: not a URL, another scheme, or a user name that decodes to a
// text containing "@".
bool parse_launch_uri(std::string_view text, LaunchValues& values);

// The SSO record when all four SSO values are stored and none is empty.
std::optional<protocol::SsoInfo> sso_info(const LaunchValues& values);

// The SSO state of an identity provider's answer that carries no authorisation code (its error
// answer): the stored SsoState when it is not empty while the SsoAuthCode is missing or empty.
// Nothing otherwise.
std::optional<std::string_view> sso_state_without_code(const LaunchValues& values);

}  // namespace corvanes::config
