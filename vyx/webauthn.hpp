#pragma once

// The security-key channel. This issue wraps the PIN answer; the other answers and the signals
// come with the devices' own wrappers.

#include <vyx/vyx.h>

#include <string_view>

#include "vyx/wrappers.hpp"

namespace vyx {

class Webauthn : public ObjectWrapper<VyxWebauthn> {
 public:
  explicit Webauthn(corvanes::glib::Ref<VyxWebauthn> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_webauthn_get_type(); }

  // The PIN is borrowed for the call; the binding's copy is overwritten with zeros after it.
  void set_device_pin(std::string_view pin) const;
};

}  // namespace vyx
