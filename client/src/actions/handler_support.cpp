#include "client/src/actions/handler_support.hpp"

#include <utility>

#include "client/src/logging/log.hpp"

namespace corvanes::actions {

void send_reply(PageWindow& window, std::string_view action, protocol::Payload payload) {
  protocol::RTCChannelMessage reply = protocol::make_response(action, std::move(payload));
  window.send_to_web_page(protocol::serialize_rtc_channel_message(reply).as_str());
}

std::string unexpected_payload_for_log(const protocol::RTCChannelMessage& message) {
  // Measured as written into secret text, which is wiped.
  const std::size_t length = json::to_secret_text(message.payload).size();
  // The action is one of the page actions' own names: its handler was found by it.
  return fmt::format("{} of {} bytes for {}", message.payload.alternative_name(), length, message.action);
}

void log_unknown_payload(const protocol::RTCChannelMessage& message) {
  logging::warn(kHandlerLog, "Unknown payload = {}", unexpected_payload_for_log(message));
}

}  // namespace corvanes::actions
