#pragma once

// The stream actions: STREAM_CONTEXT (credential blob, launcher parameters or the PCoIP
// client), STREAM (the streaming viewer) and DISCONNECT.

#include <optional>
#include <string>
#include <string_view>

#include "client/src/actions/action_handler.hpp"

namespace corvanes::actions {

class StreamContextHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

class StreamHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

class DisconnectHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

// Why a port text of an allocation's endpoint is no port (decimal digits only, 0 to 65535):
// "cannot parse integer from empty string", "number too large to fit in target type" or "invalid
// digit found in string". None for a port.
std::optional<std::string> port_parse_error(std::string_view text);

}  // namespace corvanes::actions
