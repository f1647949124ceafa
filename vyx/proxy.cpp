/*
 * Hands proxy texts to the SDK as temporary C strings and wraps the records it returns.
 */
#include "vyx/proxy.hpp"

namespace vyx {

Proxy Proxy::new_(ProxyType type, OptionalText host, std::uint16_t port, OptionalText username, OptionalText password) {
  detail::CText c_host(host);
  detail::CText c_username(username);
  detail::SecretCText c_password(password);
  // The C copies are locals, so their pointers stay valid until the SDK call has returned.
  return Proxy(vyx_proxy_new(type.raw(), c_host.get(), port, c_username.get(), c_password.get()));
}

std::optional<Proxy> Proxy::parse(std::string_view text) {
  detail::SecretCText c_text(text);
  VyxProxy* proxy = vyx_proxy_parse(c_text.get());
  // A null record must leave here as an empty optional, because the constructor below takes its
  // pointer as an owned record.
  if (!proxy) return std::nullopt;
  return Proxy(proxy);
}

ProxyType Proxy::parse_proxy_type(std::string_view text) {
  detail::CText c_text(text);
  return ProxyType::from_raw(vyx_proxy_parse_proxy_type(c_text.get()));
}

ProxyType Proxy::proxy_type() const {
  return ProxyType::from_raw(static_cast<std::int32_t>(vyx_proxy_get_proxy_type(raw())));
}

std::optional<std::string> Proxy::uri() const { return detail::take_text(vyx_proxy_get_uri(raw())); }

std::string Proxy::to_string() const { return proxy_type().to_string().append(" proxy"); }

}  // namespace vyx
