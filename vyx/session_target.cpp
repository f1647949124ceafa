/*
 * Builds session targets from an id and a token, and stores them in GValues.
 */
#include "vyx/session_target.hpp"

#include "vyx/text.hpp"

namespace vyx {

SessionTarget SessionTarget::new_(std::string_view session_id, std::string_view auth_token) {
  detail::CText c_session_id(session_id);
  detail::SecretCText c_auth_token(auth_token);
  return SessionTarget(vyx_session_target_new(c_session_id.get(), c_auth_token.get()));
}

std::optional<std::string> SessionTarget::session_id() const {
  return detail::copy_text(vyx_session_target_get_session_id(raw()));
}

void SessionTarget::init_value(GValue* value) const {
  g_value_init(value, static_type());
  // `g_value_take_boxed` consumes a reference, so a new one is taken and this wrapper keeps its
  // own.
  g_value_take_boxed(value, vyx_session_target_ref(raw()));
}

}  // namespace vyx
