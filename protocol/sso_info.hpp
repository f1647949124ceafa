#pragma once

// The sign-in result that one client instance hands to the waiting one over the SSO pipe.

#include <string>
#include <string_view>

#include "common/json/codec.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::protocol {

struct SsoInfo {
  std::string sso_state;
  SecretText sso_auth_code;
  std::string auth_provider;
  std::string auth_flow;
};

Result<SsoInfo> parse_sso_info_json(std::string_view text);
// Compact JSON with the keys SsoState, SsoAuthCode, AuthProvider, AuthFlow in this order and
// nothing after the closing brace; secret text since it carries the authorisation code.
SecretText serialize_sso_info(const SsoInfo& info);

}  // namespace corvanes::protocol

namespace corvanes::json {

CORVANES_JSON_RECORD(protocol::SsoInfo, "SsoInfo", field("sso_state", "SsoState", &R::sso_state),
                     field("sso_auth_code", "SsoAuthCode", &R::sso_auth_code),
                     field("auth_provider", "AuthProvider", &R::auth_provider),
                     field("auth_flow", "AuthFlow", &R::auth_flow));

}  // namespace corvanes::json
