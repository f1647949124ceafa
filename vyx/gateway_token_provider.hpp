#pragma once

// Keeps a gateway token fresh; its property "gateway-token" changes with every new token.

#include <vyx/vyx.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/secret/secret_text.hpp"
#include "vyx/proxy.hpp"
#include "vyx/text.hpp"
#include "vyx/token_age.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class GatewayTokenProvider : public ObjectWrapper<VyxGatewayTokenProvider> {
 public:
  explicit GatewayTokenProvider(corvanes::glib::Ref<VyxGatewayTokenProvider> ref) noexcept
      : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_gateway_token_provider_get_type(); }

  // The binding's copy of the token is overwritten with zeros after the call; an absent proxy
  // is passed as NULL.
  static GatewayTokenProvider new_(std::string_view host, std::uint16_t port, const std::optional<Proxy>& proxy,
                                   std::string_view session_id, std::string_view gateway_token);

  // The current token, absent without one.
  std::optional<corvanes::SecretText> token() const;
  // Absent without a token.
  std::optional<std::chrono::seconds> token_age() const;
};

}  // namespace vyx
