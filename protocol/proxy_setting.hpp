#pragma once

// The client's proxy: its kind, the proxy text forms ("none", "system", "http://host[:port]")
// and the mappings from the stored settings.

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "protocol/bridge_enums.hpp"

namespace corvanes::protocol {

enum class ProxyKind { None = 0, System = 1, Http = 2 };

// "None", "System" or "Http".
std::string_view proxy_kind_name(ProxyKind kind);
// The kind from a word, lower-cased first: "direct" and "none" give None, "system" and the
// empty text give System, "http" gives Http; anything else fails with "Invalid proxy type '…'".
Result<ProxyKind> proxy_kind_from_name(std::string_view word);
// The bridge's name for the same index.
ProxyType proxy_type_of(ProxyKind kind);

struct ProxySetting {
  std::optional<std::string> host;
  // 0 when no port is given: the text names none, the scheme's default or 0 itself.
  std::uint16_t port = 0;
  ProxyKind kind = ProxyKind::None;

  // "system" or "none" (trimmed, any case), else a URL whose scheme names the kind.
  static Result<ProxySetting> parse(std::string_view text);
  // "none", "system" or "http://" host [":" port], the port only when it is not 0.
  std::string to_proxy_string() const;

  bool operator==(const ProxySetting&) const = default;
};

// The proxy choice from the stored proxy "type" (a nick): "none" 0, "custom" 2, else 1; a
// stored value that is not a text gives 1.
int proxy_type_from_settings_value(GVariant* value);

}  // namespace corvanes::protocol
