/*
 * Wraps the authenticator object of the SDK: two asynchronous operations, each as a callback call
 * and as a future, and synchronous getters. A future's first co_await runs the callback form,
 * which hands the SDK a start call; on completion the trampoline runs the matching finish function
 * here, and its result reaches the callback. The getters read from the object directly and turn
 * its C values into C++ ones.
 */
#include "vyx/authenticator.hpp"

namespace vyx {
namespace {

Result<void> finish_connect(GObject* source, GAsyncResult* result) {
  // The outcome is read from this slot alone, so it must start null: still null after the finish
  // call means success.
  GError* error = nullptr;
  vyx_authenticator_connect_finish(VYX_AUTHENTICATOR(source), result, &error);
  return detail::void_result(error);
}

Result<void> finish_authenticate(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  vyx_authenticator_authenticate_finish(VYX_AUTHENTICATOR(source), result, &error);
  return detail::void_result(error);
}

// Null becomes an empty optional, so no caller gets a SessionTarget made from a null pointer.
std::optional<SessionTarget> owned_target(VyxSessionTarget* target) {
  if (!target) return std::nullopt;
  return SessionTarget::adopt(target);
}

}  // namespace

AuthenticatorBuilder Authenticator::builder() { return AuthenticatorBuilder(); }

Authenticator AuthenticatorBuilder::build() {
  auto object = builder_.build();
  return Authenticator(std::move(object).cast<VyxAuthenticator>());
}

void Authenticator::connect(GCancellable* cancellable, Callback<void> callback) const {
  // Capturing by reference is sound because start_async runs this lambda before it returns.
  detail::start_async<void>(std::move(callback), &finish_connect, [&](GAsyncReadyCallback done, gpointer data) {
    vyx_authenticator_connect_async(raw(), cancellable, done, data);
  });
}

Future<void> Authenticator::connect_future() const {
  // The copy of the wrapper keeps the object available until the first co_await, when the caller's
  // own may be gone.
  return detail::start_future<void>(
      [self = *this](GCancellable* cancellable, Callback<void> done) { self.connect(cancellable, std::move(done)); });
}

void Authenticator::authenticate(OptionalText username, OptionalText password, GCancellable* cancellable,
                                 Callback<void> callback) const {
  detail::start_async<void>(std::move(callback), &finish_authenticate, [&](GAsyncReadyCallback done, gpointer data) {
    // Both converted texts are locals of the lambda, so they last until the SDK's start function
    // returns and no longer.
    detail::CText c_username(username);
    detail::SecretCText c_password(password);
    vyx_authenticator_authenticate_async(raw(), c_username.get(), c_password.get(), cancellable, done, data);
  });
}

Future<void> Authenticator::authenticate_future(OptionalText username, OptionalText password) const {
  return detail::start_future<void>(
      [self = *this, username = detail::KeptText(username), password = detail::KeptSecret(password)](
          GCancellable* cancellable, Callback<void> done) {
        self.authenticate(username.view(), password.view(), cancellable, std::move(done));
      });
}

bool Authenticator::requires_interaction() const { return vyx_authenticator_requires_interaction(raw()) != FALSE; }

bool Authenticator::completed() const { return vyx_authenticator_get_completed(raw()) != FALSE; }

std::uint32_t Authenticator::n_session_targets() const { return vyx_authenticator_get_n_session_targets(raw()); }

std::optional<SessionTarget> Authenticator::session_target(std::uint32_t index) const {
  return owned_target(vyx_authenticator_get_session_target(raw(), index));
}

std::optional<SessionTarget> Authenticator::session_target_by_id(std::string_view session_id) const {
  // A string_view need not end in NUL, so the C call gets a converted text that lives through the
  // lookup.
  detail::CText c_session_id(session_id);
  return owned_target(vyx_authenticator_get_session_target_by_id(raw(), c_session_id.get()));
}

std::optional<HttpsStatus> Authenticator::https_status() const {
  return detail::read_https_status(&vyx_authenticator_get_https_status, raw());
}

std::optional<std::string> Authenticator::host() const { return property<std::optional<std::string>>("host"); }

std::uint32_t Authenticator::port() const { return property<std::uint32_t>("port"); }

}  // namespace vyx
