/*
 * Wraps the SDK's token provider: the token is written through an SDK call and read back as a
 * property.
 */
#include "vyx/reconnection_token_provider.hpp"

namespace vyx {

ReconnectionTokenProvider ReconnectionTokenProvider::new_() {
  return detail::new_object<ReconnectionTokenProvider>(vyx_reconnection_token_provider_new());
}

void ReconnectionTokenProvider::set_client(OptionalText token, const std::optional<Client>& client) const {
  detail::SecretCText c_token(token);
  // An absent client has no wrapper to call `raw()` on, so the null is chosen before the optional
  // is dereferenced.
  vyx_reconnection_token_provider_set_client(raw(), c_token.get(), client ? client->raw() : nullptr);
}

std::optional<corvanes::SecretText> ReconnectionTokenProvider::token() const {
  return property<std::optional<corvanes::SecretText>>("token");
}

std::optional<std::chrono::seconds> ReconnectionTokenProvider::token_age() const {
  return detail::token_age(vyx_reconnection_token_provider_get_token_age(raw()));
}

}  // namespace vyx
