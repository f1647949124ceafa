#pragma once

// What every page-action handler shares: its log target, the reply and the wrong-payload line.

#include <string_view>

#include "client/src/actions/page_window.hpp"
#include "client/src/logging/log_target.hpp"
#include "protocol/rtc_channel_message.hpp"

namespace corvanes::actions {

inline constexpr auto kHandlerLog = logging::LogTarget::client("client::action_handlers");

// Answers the page: "Version" "1.0", the request's action, "ActionType" "RESPONSE" and
// `payload`, written compactly.
void send_reply(PageWindow& window, std::string_view action, protocol::Payload payload);

// The warning "Unknown payload = {}" with the payload's debug text.
void log_unknown_payload(const protocol::Payload& payload);

}  // namespace corvanes::actions
