#pragma once

// Keeps a reconnection token for a client; its property "token" changes when the server gives
// a new one.

#include <vyx/vyx.h>

#include <chrono>
#include <optional>

#include "common/secret/secret_text.hpp"
#include "vyx/client.hpp"
#include "vyx/text.hpp"
#include "vyx/token_age.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class ReconnectionTokenProvider : public ObjectWrapper<VyxReconnectionTokenProvider> {
 public:
  explicit ReconnectionTokenProvider(corvanes::glib::Ref<VyxReconnectionTokenProvider> ref) noexcept
      : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_reconnection_token_provider_get_type(); }

  static ReconnectionTokenProvider new_();

  // Either may be absent (passed as NULL). The binding's copy of the token is overwritten with
  // zeros after the call; the provider does not keep the client alive.
  void set_client(OptionalText token, const std::optional<Client>& client) const;
  // The current token, absent without one.
  std::optional<corvanes::SecretText> token() const;
  // Absent without a token.
  std::optional<std::chrono::seconds> token_age() const;
};

}  // namespace vyx
