#pragma once

// The page-bridge envelope and its payload union. Every message between the client and the web
// page is one RTCChannelMessage; the payload carries no tag on the wire, so a received payload
// is matched against the alternatives in the order of Payload's variant, and the first that
// accepts it wins. That order is part of the protocol.

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "common/json/codec.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"
#include "protocol/action_records.hpp"
#include "protocol/platform_records.hpp"
#include "protocol/stream_records.hpp"

namespace corvanes::protocol {

// The request of MIGRATE_REGISTRATION_CODES carries nothing: on the wire an empty JSON array.
struct MigrateRegistrationCodesRequest {};

struct Payload {
  std::variant<PlatformDetailsResponse,           //  1 MirelPlatformDetailsResponse
               StateChangeResult,                 //  2 StateChangeData
               StreamContextRequest,              //  3 StreamContextReq
               StreamContextResponse,             //  4 StreamContextResp
               StreamRequest,                     //  5 StreamReq
               ActionSuccess,                     //  6 ActionSuccessPayload
               ActionFailure,                     //  7 ActionFailurePayload
               DisconnectRequest,                 //  8 DisconnectRequestPayload
               LogMessage,                        //  9 LogMessagePayload
               LogUploadDetails,                  // 10 LogUploadDetailsPayload
               LogUploadData,                     // 11 LogUploadDataPayload
               EligibleLogFileInfo,               // 12 EligibleLogFileInfoPayload
               AuthContextRequest,                // 13 AuthContextPayload
               AuthContextResponse,               // 14 AuthContextResponsePayload
               MetricMessage,                     // 15 MetricMessage
               UpdateSettingsRequest,             // 16 SettingsPayload
               HealthCheckRequest,                // 17 HealthCheckRequestPayload
               HealthCheckResponse,               // 18 HealthCheckResponsePayload
               ResolveDnsRequest,                 // 19 ResolveDnsDomainRequestPayload
               ResolveDnsResponse,                // 20 ResolveDnsDomainResponsePayload
               MigrateRegistrationCodesRequest,   // 21 MigrateRegistrationCodesRequestPayload
               MigrateRegistrationCodesResponse,  // 22 MigrateRegistrationCodesResponsePayload
               DisplayQuenNochURLResult,          // 23 DisplayQuenNochURLResultPayload
               BrokerAuthenticationResult,        // 24 BrokerAuthenticationResultPayload
               std::string>                       // 25 Str
      value;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  // The alternative's name, as the diagnostic form prints it.
  std::string_view alternative_name() const;
};

inline constexpr std::string_view kBridgeVersion = "1.0";
inline constexpr std::string_view kActionTypeRequest = "REQUEST";
inline constexpr std::string_view kActionTypeResponse = "RESPONSE";

struct RTCChannelMessage {
  std::string version;
  std::string action;
  std::string action_type;
  Payload payload;
};

// A reply to a request: version "1.0", the request's action, "RESPONSE".
RTCChannelMessage make_response(std::string_view action, Payload payload);
// A message the client starts: version "1.0", the action, "REQUEST".
RTCChannelMessage make_request(std::string_view action, Payload payload);

// Compact JSON of the envelope. Secret text, since replies may carry a password or a blob.
SecretText serialize_rtc_channel_message(const RTCChannelMessage& message);
// Reads a whole text as an envelope; the error text carries the position, in `form`.
Result<RTCChannelMessage> parse_rtc_channel_message_json(std::string_view text,
                                                         json::FailureText form = json::FailureText::quoting);

std::string fmt_debug_rtc_channel_message(const RTCChannelMessage& message);
std::string fmt_debug_payload(const Payload& payload);

}  // namespace corvanes::protocol

namespace corvanes::json {

template <>
struct Codec<protocol::MigrateRegistrationCodesRequest> {
  using T = protocol::MigrateRegistrationCodesRequest;
  static bool read(Reader& r, T& out) {
    Value v;
    if (!read_value(r, v)) return false;
    if (from_value(v, out)) return true;
    r.custom("invalid value: expected an empty array");
    return r.fix_position();
  }
  static bool from_value(const Value& v, T&) { return v.is_array() && v.as_array().empty(); }
  template <class Out>
  static void write(Out& out, const T&) {
    out.append("[]");
  }
  static void debug(std::string&, const T&) {}
};

template <>
struct IsBareAlternative<protocol::MigrateRegistrationCodesRequest> : std::true_type {};

template <>
struct UnionTraits<protocol::Payload> {
  static constexpr std::string_view name = "Payload";
  static constexpr std::array<std::string_view, 25> alternatives{
      "MirelPlatformDetailsResponse",
      "StateChangeData",
      "StreamContextReq",
      "StreamContextResp",
      "StreamReq",
      "ActionSuccessPayload",
      "ActionFailurePayload",
      "DisconnectRequestPayload",
      "LogMessagePayload",
      "LogUploadDetailsPayload",
      "LogUploadDataPayload",
      "EligibleLogFileInfoPayload",
      "AuthContextPayload",
      "AuthContextResponsePayload",
      "MetricMessage",
      "SettingsPayload",
      "HealthCheckRequestPayload",
      "HealthCheckResponsePayload",
      "ResolveDnsDomainRequestPayload",
      "ResolveDnsDomainResponsePayload",
      "MigrateRegistrationCodesRequestPayload",
      "MigrateRegistrationCodesResponsePayload",
      "DisplayQuenNochURLResultPayload",
      "BrokerAuthenticationResultPayload",
      "Str",
  };
  static auto& get(protocol::Payload& u) { return u.value; }
  static const auto& get(const protocol::Payload& u) { return u.value; }
};

CORVANES_JSON_RECORD(protocol::RTCChannelMessage, "RTCChannelMessage", field("version", "Version", &R::version),
                     field("action", "Action", &R::action), field("action_type", "ActionType", &R::action_type),
                     field("payload", "Payload", &R::payload));

}  // namespace corvanes::json
