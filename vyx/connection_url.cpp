/*
 * Parses a connection URI once, then answers each part from the parsed record. Text parts are
 * returned as copies, so they stay valid after the ConnectionUrl is gone; the password and both
 * tokens are copied as secrets and the ports are plain numbers.
 */
#include "vyx/connection_url.hpp"

#include "vyx/text.hpp"

namespace vyx {

std::optional<ConnectionUrl> ConnectionUrl::parse(std::string_view text) {
  // The text may carry a password or tokens: its temporary copy is wiped after the call.
  detail::SecretCText c_text(text);
  VyxConnectionUrl* url = vyx_connection_url_parse(c_text.get());
  // Testing for NULL before wrapping means that parse never returns a ConnectionUrl without a
  // record.
  if (!url) return std::nullopt;
  return ConnectionUrl(url);
}

std::optional<std::string> ConnectionUrl::host() const { return detail::copy_text(vyx_connection_url_get_host(raw())); }
std::optional<std::string> ConnectionUrl::path() const { return detail::copy_text(vyx_connection_url_get_path(raw())); }
// The transport stays text here; a caller that needs a TransportType has to convert it.
std::optional<std::string> ConnectionUrl::transport() const {
  return detail::copy_text(vyx_connection_url_get_transport(raw()));
}
std::optional<std::string> ConnectionUrl::username() const {
  return detail::copy_text(vyx_connection_url_get_username(raw()));
}
// copy_secret keeps the password out of an ordinary std::string.
std::optional<corvanes::SecretText> ConnectionUrl::password() const {
  return detail::copy_secret(vyx_connection_url_get_password(raw()));
}
std::optional<std::string> ConnectionUrl::session_id() const {
  return detail::copy_text(vyx_connection_url_get_session_id(raw()));
}
std::optional<corvanes::SecretText> ConnectionUrl::auth_token() const {
  return detail::copy_secret(vyx_connection_url_get_auth_token(raw()));
}
std::optional<corvanes::SecretText> ConnectionUrl::gateway_token() const {
  return detail::copy_secret(vyx_connection_url_get_gateway_token(raw()));
}
std::uint32_t ConnectionUrl::port() const { return vyx_connection_url_get_port(raw()); }
std::uint32_t ConnectionUrl::web_port() const { return vyx_connection_url_get_web_port(raw()); }

}  // namespace vyx
