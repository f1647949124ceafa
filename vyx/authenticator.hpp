#pragma once

// The SDK authenticator: the sign-in step before a session exists, which yields session
// targets.

#include <gio/gio.h>
#include <vyx/vyx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vyx/async.hpp"
#include "vyx/https_status.hpp"
#include "vyx/object_builder.hpp"
#include "vyx/proxy.hpp"
#include "vyx/session_target.hpp"
#include "vyx/text.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class AuthenticatorBuilder;

class Authenticator : public ObjectWrapper<VyxAuthenticator> {
 public:
  explicit Authenticator(corvanes::glib::Ref<VyxAuthenticator> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_authenticator_get_type(); }
  // A builder with no properties.
  static AuthenticatorBuilder builder();

  void connect(GCancellable* cancellable, Callback<void> callback) const;
  Future<void> connect_future() const;
  // Absent texts are passed as NULL. The binding's copy of the password for the call is
  // overwritten with zeros when released.
  void authenticate(OptionalText username, OptionalText password, GCancellable* cancellable,
                    Callback<void> callback) const;
  Future<void> authenticate_future(OptionalText username, OptionalText password) const;

  bool requires_interaction() const;
  bool completed() const;
  std::uint32_t n_session_targets() const;
  // Absent for an index out of range.
  std::optional<SessionTarget> session_target(std::uint32_t index) const;
  std::optional<SessionTarget> session_target_by_id(std::string_view session_id) const;
  // Absent when the authenticator has no HTTPS status.
  std::optional<HttpsStatus> https_status() const;

  // The properties "host" and "port".
  std::optional<std::string> host() const;
  std::uint32_t port() const;
};

// The construct properties of an authenticator, kept in the order they are set.
class AuthenticatorBuilder {
 public:
  AuthenticatorBuilder() : builder_(vyx_authenticator_get_type()) {}

  // Text properties by name: "host", "web-url-path".
  AuthenticatorBuilder& property(const char* name, OptionalText text) {
    builder_.property_text(name, text);
    return *this;
  }
  AuthenticatorBuilder& port(std::uint32_t port) {
    builder_.property_uint("port", port);
    return *this;
  }
  // Takes a reference to the proxy.
  AuthenticatorBuilder& proxy(const Proxy& proxy) {
    builder_.property_boxed_take("proxy", Proxy::static_type(), vyx_proxy_ref(proxy.raw()));
    return *this;
  }

  Authenticator build();

  // The property names collected so far, in order.
  std::vector<std::string_view> names() const { return builder_.names(); }

 private:
  ObjectBuilder builder_;
};

}  // namespace vyx
