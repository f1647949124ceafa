#include "vyx/webauthn.hpp"

#include "vyx/text.hpp"

namespace vyx {

void Webauthn::set_device_pin(std::string_view pin) const {
  detail::SecretCText c_pin(pin);
  vyx_webauthn_set_device_pin(raw(), c_pin.get());
}

}  // namespace vyx
