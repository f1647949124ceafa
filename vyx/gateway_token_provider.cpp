/*
 * Creates the SDK's token provider from C++ text and reads back its current token and that token's
 * age.
 */
#include "vyx/gateway_token_provider.hpp"

namespace vyx {

GatewayTokenProvider GatewayTokenProvider::new_(std::string_view host, std::uint16_t port,
                                                const std::optional<Proxy>& proxy, std::string_view session_id,
                                                std::string_view gateway_token) {
  detail::CText c_host(host);
  detail::CText c_session_id(session_id);
  // The token gets the wiping kind of C string, unlike the host and session id. All three locals
  // outlive the constructor call, which is evaluated before they are destroyed at the return.
  detail::SecretCText c_token(gateway_token);
  return detail::new_object<GatewayTokenProvider>(vyx_gateway_token_provider_new(
      c_host.get(), port, proxy ? proxy->raw() : nullptr, c_session_id.get(), c_token.get()));
}

std::optional<corvanes::SecretText> GatewayTokenProvider::token() const {
  return detail::take_secret(vyx_gateway_token_provider_get_token(raw()));
}

std::optional<std::chrono::seconds> GatewayTokenProvider::token_age() const {
  return detail::token_age(vyx_gateway_token_provider_get_token_age(raw()));
}

}  // namespace vyx
