#pragma once

// The security-key channel: the viewer's answers to its requests.

#include <vyx/vyx.h>

#include <cstdint>
#include <string_view>

#include "vyx/wrappers.hpp"

namespace vyx {

class Webauthn : public ObjectWrapper<VyxWebauthn> {
 public:
  explicit Webauthn(corvanes::glib::Ref<VyxWebauthn> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_webauthn_get_type(); }

  // The PIN is borrowed for the call; the binding's copy is overwritten with zeros after it.
  void set_device_pin(std::string_view pin) const;
  // The index of the chosen credential in the list of "credential-selection".
  void set_selected_credential(std::int32_t index) const;
  void confirm_registration() const;
  void cancel_operation() const;
};

}  // namespace vyx
