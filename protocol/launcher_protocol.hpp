#pragma once

// Records of the launcher protocol: one "launcher-process-msg:" line per message, carrying the
// envelope LauncherInterface, whose "message" is the JSON text of the message's record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/codec.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"
#include "protocol/presentation_mode.hpp"

namespace corvanes::protocol {

inline constexpr std::string_view kLauncherLinePrefix = "launcher-process-msg:";

// Each value's number is its position in the list; for the message types these are the indices
// that the launcher channel uses as well.
CORVANES_JSON_ENUM(LauncherMessageType, (ConnectionRequest, "ConnectionRequest"),
                   (ConnectionConfirm, "ConnectionConfirm"), (ConnectionAbort, "ConnectionAbort"),
                   (NotifyStreamingEvent, "NotifyStreamingEvent"), (AuthenticationRequest, "AuthenticationRequest"),
                   (AuthenticationUri, "AuthenticationUri"), (AuthenticationToken, "AuthenticationToken"),
                   (AuthenticationSuccess, "AuthenticationSuccess"), (AuthenticationFailure, "AuthenticationFailure"),
                   (RequestAuthBlobGenerationParams, "RequestAuthBlobGenerationParams"),
                   (AuthBlobGenerationResponse, "AuthBlobGenerationResponse"), (AuthBlobResponse, "AuthBlobResponse"));

CORVANES_JSON_ENUM(AbortReason, (GenericError, "GenericError"), (InvalidMessage, "InvalidMessage"),
                   (InvalidVersion, "InvalidVersion"), (MissingOauthToken, "MissingOauthToken"),
                   (EndpointUnavailable, "EndpointUnavailable"),
                   (AuthBlobGenerationParamsUnavailable, "AuthBlobGenerationParamsUnavailable"),
                   (MissingAuthBlob, "MissingAuthBlob"));

CORVANES_JSON_ENUM(StreamingEvent, (MyCorVaneControlOpened, "MyCorVaneControlOpened"),
                   (MyCorVaneControlClosed, "MyCorVaneControlClosed"), (CorVaneDisconnected, "CorVaneDisconnected"),
                   (Streaming, "Streaming"));

// The envelope. The message may carry a token or a blob, so it is kept as secret text.
struct LauncherInterface {
  LauncherMessageType message_type = LauncherMessageType::ConnectionRequest;
  SecretText message;
};

struct ProtocolVersionNumber {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};

struct ConnectionRequest {
  ProtocolVersionNumber max_protocol_version;
};

struct ConnectionConfirm {
  ProtocolVersionNumber protocol_version;
  std::string oem_name;
  PresentationMode presentation_mode = PresentationMode::Normal;
};

struct ConnectionAbort {
  AbortReason reason = AbortReason::GenericError;
};

struct NotifyStreamingEvent {
  StreamingEvent event = StreamingEvent::MyCorVaneControlOpened;
};

struct AuthenticationRequest {
  std::string registration_code;
};

struct AuthenticationUri {
  std::string uri;
};

struct AuthenticationToken {
  SecretText oauth_token;
};

struct AuthBlobGenerationResponse {
  std::string modulus;
  std::string exponent;
  std::uint64_t expiry_time = 0;
  std::string domain_name;
};

struct AuthBlobResponse {
  SecretText auth_blob;
};

// The message text of AuthenticationSuccess and AuthenticationFailure.
inline constexpr std::string_view kEmptyLauncherMessage = "{}";

// ---- writing (compact JSON; none of these fails)

// The envelope for a message type and its record's text; secret text since the record may
// hold a token or a blob.
SecretText serialize_launcher_interface(LauncherMessageType type, std::string_view message);
std::string serialize_connection_request(const ConnectionRequest& request);
std::string serialize_connection_abort(const ConnectionAbort& abort);
std::string serialize_auth_blob_generation_response(const AuthBlobGenerationResponse& response);
std::string serialize_notify_streaming_event(const NotifyStreamingEvent& event);
std::string serialize_authentication_uri(const AuthenticationUri& uri);
// The event's name as a JSON string, e.g. "\"Streaming\"".
std::string serialize_streaming_event(StreamingEvent event);
// A whole line: the prefix, the envelope and a line feed.
SecretText launcher_line(LauncherMessageType type, std::string_view message);

// ---- reading (the whole text; errors carry the reader's text with its position)

Result<LauncherInterface> parse_launcher_interface_json(std::string_view text);
Result<ConnectionConfirm> parse_connection_confirm_json(std::string_view text);
Result<AuthenticationRequest> parse_authentication_request_json(std::string_view text);
Result<AuthenticationToken> parse_authentication_token_json(std::string_view text);
Result<AuthBlobResponse> parse_auth_blob_response_json(std::string_view text);

std::optional<LauncherMessageType> launcher_message_type_from_name(std::string_view name);
std::string_view launcher_message_type_name(LauncherMessageType type);
std::string_view abort_reason_name(AbortReason reason);
std::string_view streaming_event_name(StreamingEvent event);

}  // namespace corvanes::protocol

// ---- JSON mappings

namespace corvanes::json {

CORVANES_JSON_RECORD(protocol::LauncherInterface, "LauncherInterface",
                     field("message_type", "message_type", &R::message_type), field("message", "message", &R::message));

CORVANES_JSON_RECORD(protocol::ProtocolVersionNumber, "ProtocolVersionNumber", field("major", "major", &R::major),
                     field("minor", "minor", &R::minor));

CORVANES_JSON_RECORD(protocol::ConnectionRequest, "ConnectionRequest",
                     field("max_protocol_version", "max_protocol_version", &R::max_protocol_version));

CORVANES_JSON_RECORD(protocol::ConnectionConfirm, "ConnectionConfirm",
                     field("protocol_version", "protocol_version", &R::protocol_version),
                     field("oem_name", "oem_name", &R::oem_name),
                     field("presentation_mode", "presentation_mode", &R::presentation_mode));

CORVANES_JSON_RECORD(protocol::ConnectionAbort, "ConnectionAbort", field("reason", "reason", &R::reason));

CORVANES_JSON_RECORD(protocol::NotifyStreamingEvent, "NotifyStreamingEvent", field("event", "event", &R::event));

CORVANES_JSON_RECORD(protocol::AuthenticationRequest, "AuthenticationRequest",
                     field("registration_code", "registration_code", &R::registration_code));

CORVANES_JSON_RECORD(protocol::AuthenticationUri, "AuthenticationUri", field("uri", "uri", &R::uri));

CORVANES_JSON_RECORD(protocol::AuthenticationToken, "AuthenticationToken",
                     field("oauth_token", "oauth_token", &R::oauth_token));

CORVANES_JSON_RECORD(protocol::AuthBlobGenerationResponse, "AuthBlobGenerationResponse",
                     field("modulus", "modulus", &R::modulus), field("exponent", "exponent", &R::exponent),
                     field("expiry_time", "expiry_time", &R::expiry_time),
                     field("domain_name", "domain_name", &R::domain_name));

CORVANES_JSON_RECORD(protocol::AuthBlobResponse, "AuthBlobResponse", field("auth_blob", "auth_blob", &R::auth_blob));

}  // namespace corvanes::json
