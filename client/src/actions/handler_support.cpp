#include "client/src/actions/handler_support.hpp"

#include <utility>

#include "client/src/logging/log.hpp"

namespace corvanes::actions {

void send_reply(PageWindow& window, std::string_view action, protocol::Payload payload) {
  protocol::RTCChannelMessage reply = protocol::make_response(action, std::move(payload));
  window.send_to_web_page(protocol::serialize_rtc_channel_message(reply).as_str());
}

void log_unknown_payload(const protocol::Payload& payload) {
  logging::warn(kHandlerLog, "Unknown payload = {}", protocol::fmt_debug_payload(payload));
}

}  // namespace corvanes::actions
