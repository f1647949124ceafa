#pragma once

// What every page-action handler shares: its log target, the reply and the wrong-payload line.

#include <string>
#include <string_view>

#include "client/src/actions/page_window.hpp"
#include "client/src/logging/log_target.hpp"
#include "protocol/rtc_channel_message.hpp"

namespace corvanes::actions {

inline constexpr auto kHandlerLog = logging::LogTarget::client("client::action_handlers");

// Answers the page: "Version" "1.0", the request's action, "ActionType" "RESPONSE" and
// `payload`, written compactly.
void send_reply(PageWindow& window, std::string_view action, protocol::Payload payload);

// A payload that is not the one its action takes, for a log line: the alternative it read as,
// its length as written and the action, as in "Str of 412 bytes for STATE_CHANGE"; never what
// it holds (a page that sends its request as a string may have put a blob or a password in it).
std::string unexpected_payload_for_log(const protocol::RTCChannelMessage& message);

// The warning "Unknown payload = {}" with unexpected_payload_for_log.
void log_unknown_payload(const protocol::RTCChannelMessage& message);

}  // namespace corvanes::actions
