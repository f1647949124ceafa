/*
 * Builds, writes and reads the page-bridge envelopes; the JSON work, including the choice of
 * payload alternative, is left to the codec.
 */
#include "protocol/rtc_channel_message.hpp"

namespace corvanes::protocol {

// The variant's index picks the name, so both lists must keep the same order: StreamRequest has
// index 4 and gives "StreamReq".
std::string_view Payload::alternative_name() const { return json::UnionTraits<Payload>::alternatives[value.index()]; }

// Differs from make_request only in the action type; the payload is moved in.
RTCChannelMessage make_response(std::string_view action, Payload payload) {
  return {std::string(kBridgeVersion), std::string(action), std::string(kActionTypeResponse), std::move(payload)};
}

RTCChannelMessage make_request(std::string_view action, Payload payload) {
  return {std::string(kBridgeVersion), std::string(action), std::string(kActionTypeRequest), std::move(payload)};
}

SecretText serialize_rtc_channel_message(const RTCChannelMessage& message) { return json::to_secret_text(message); }

Result<RTCChannelMessage> parse_rtc_channel_message_json(std::string_view text, json::FailureText form) {
  return json::from_text<RTCChannelMessage>(text, form);
}

std::string fmt_debug_rtc_channel_message(const RTCChannelMessage& message) { return json::debug_form(message); }

std::string fmt_debug_payload(const Payload& payload) { return json::debug_form(payload); }

}  // namespace corvanes::protocol
