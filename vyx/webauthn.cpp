/*
 * Forwards the viewer's answers to the SDK object, holding no state of its own beyond the
 * reference.
 */
#include "vyx/webauthn.hpp"

#include "vyx/text.hpp"

namespace vyx {

void Webauthn::set_device_pin(std::string_view pin) const {
  // A named local, so the pointer from get() stays valid throughout the call below.
  detail::SecretCText c_pin(pin);
  vyx_webauthn_set_device_pin(raw(), c_pin.get());
}

void Webauthn::set_selected_credential(std::int32_t index) const { vyx_webauthn_set_selected_credential(raw(), index); }
void Webauthn::confirm_registration() const { vyx_webauthn_confirm_registration(raw()); }
void Webauthn::cancel_operation() const { vyx_webauthn_cancel_operation(raw()); }

}  // namespace vyx
