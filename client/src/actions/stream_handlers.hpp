#pragma once

// The stream actions: STREAM_CONTEXT (credential blob, launcher parameters or the PCoIP
// client), STREAM (the streaming viewer) and DISCONNECT.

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

}  // namespace corvanes::actions
