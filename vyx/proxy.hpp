#pragma once

// A proxy description: type, host, port and optional credentials.

#include <vyx/vyx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vyx/enums.hpp"
#include "vyx/text.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class Proxy : public CountedRecord<VyxProxy, vyx_proxy_ref, vyx_proxy_unref> {
 public:
  // The binding's copy of the password is overwritten with zeros after the call.
  static Proxy new_(ProxyType type, OptionalText host, std::uint16_t port, OptionalText username,
                    OptionalText password);
  // "none", "system" or a proxy URI (which may carry a password; the binding's copy of the text
  // is overwritten after the call). Absent when the text is none of these.
  static std::optional<Proxy> parse(std::string_view text);
  // The type a text names; Unknown (keeping the SDK's raw value) for any other text.
  static ProxyType parse_proxy_type(std::string_view text);
  static Proxy adopt(VyxProxy* owned) noexcept { return Proxy(owned); }
  static GType static_type() noexcept { return vyx_proxy_get_type(); }

  ProxyType proxy_type() const;
  // "<scheme>://host:port", never with credentials; absent for None and System.
  std::optional<std::string> uri() const;
  // The text of its type followed by " proxy": "ProxyType::Http proxy".
  std::string to_string() const;

 private:
  explicit Proxy(VyxProxy* owned) noexcept : CountedRecord(owned) {}
};

}  // namespace vyx
