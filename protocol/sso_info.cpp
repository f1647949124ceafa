/*
 * Passes the sign-in record through the JSON codec, whose field table stands beside the struct.
 */
#include "protocol/sso_info.hpp"

namespace corvanes::protocol {

Result<SsoInfo> parse_sso_info_json(std::string_view text) { return json::from_text<SsoInfo>(text); }

SecretText serialize_sso_info(const SsoInfo& info) { return json::to_secret_text(info); }

}  // namespace corvanes::protocol
