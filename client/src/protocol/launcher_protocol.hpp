/*
 * Declares the records exchanged with the launcher, the functions that write and read them as
 * JSON, and the tables that tie their members and enum values to JSON names. On the way out a
 * record is serialized, and launcher_line puts that text into an envelope on one prefixed line. On
 * the way in the envelope is parsed first, and its message type tells which parser fits the text
 * inside. A new message type needs its enumerator, its row in the name table and, if it carries
 * data, a record with its own field table.
 */
#pragma once

// Records of the launcher protocol: one "launcher-process-msg:" line per message, carrying the
// envelope LauncherInterface, whose "message" is the JSON text of the message's record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/src/protocol/presentation_mode.hpp"
#include "common/json/codec.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::protocol {

inline constexpr std::string_view kLauncherLinePrefix = "launcher-process-msg:";

// The numbers are the message types' indices, which the launcher channel uses as well.
enum class LauncherMessageType {
  // The numbers are shared with the channel, so each must keep its meaning; a new type takes the
  // next free one, 12.
  ConnectionRequest = 0,
  ConnectionConfirm = 1,
  ConnectionAbort = 2,
  NotifyStreamingEvent = 3,
  AuthenticationRequest = 4,
  AuthenticationUri = 5,
  AuthenticationToken = 6,
  AuthenticationSuccess = 7,
  AuthenticationFailure = 8,
  RequestAuthBlobGenerationParams = 9,
  AuthBlobGenerationResponse = 10,
  AuthBlobResponse = 11,
};

// Without explicit numbers the values count from 0 in this order, while the JSON text comes from
// the name table below.
enum class AbortReason {
  GenericError,
  InvalidMessage,
  InvalidVersion,
  MissingOauthToken,
  EndpointUnavailable,
  AuthBlobGenerationParamsUnavailable,
  MissingAuthBlob,
};

enum class StreamingEvent {
  MyCorVaneControlOpened = 0,
  MyCorVaneControlClosed = 1,
  CorVaneDisconnected = 2,
  Streaming = 3,
};

// The envelope. The message may carry a token or a blob, so it is kept as secret text.
struct LauncherInterface {
  LauncherMessageType message_type = LauncherMessageType::ConnectionRequest;
  // JSON text held as a string inside JSON, so it is parsed separately, after message_type has
  // chosen the parser.
  SecretText message;
};

// Nested in ConnectionRequest and ConnectionConfirm, so its field table shapes both messages.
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

// A default-built abort reports GenericError, so a more exact reason has to be set by the sender.
struct ConnectionAbort {
  AbortReason reason = AbortReason::GenericError;
};

// The default is the enumerator with value 0, a real event and not a marker for "unset", so a
// sender has to set it.
struct NotifyStreamingEvent {
  StreamingEvent event = StreamingEvent::MyCorVaneControlOpened;
};

struct AuthenticationRequest {
  std::string registration_code;
};

struct AuthenticationUri {
  std::string uri;
};

// The record keeps the token as SecretText, but the text handed to parse_authentication_token_json
// holds the same token, so the caller has to guard that too.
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
// This writer and the next four give the inner record text alone; launcher_line adds the envelope,
// prefix and line feed. Their records hold no SecretText member, so they return plain strings.
std::string serialize_connection_request(const ConnectionRequest& request);
std::string serialize_connection_abort(const ConnectionAbort& abort);
std::string serialize_auth_blob_generation_response(const AuthBlobGenerationResponse& response);
// Writes the whole record, with the event as a field; serialize_streaming_event gives the bare
// name.
std::string serialize_notify_streaming_event(const NotifyStreamingEvent& event);
std::string serialize_authentication_uri(const AuthenticationUri& uri);
// The event's name as a JSON string, e.g. "\"Streaming\"".
std::string serialize_streaming_event(StreamingEvent event);
// A whole line: the prefix, the envelope and a line feed.
SecretText launcher_line(LauncherMessageType type, std::string_view message);

// ---- reading (the whole text; errors carry the reader's text with its position)

Result<LauncherInterface> parse_launcher_interface_json(std::string_view text);
// This parser and the next three take the envelope's inner message, not the line or the envelope
// itself.
Result<ConnectionConfirm> parse_connection_confirm_json(std::string_view text);
Result<AuthenticationRequest> parse_authentication_request_json(std::string_view text);
Result<AuthenticationToken> parse_authentication_token_json(std::string_view text);
Result<AuthBlobResponse> parse_auth_blob_response_json(std::string_view text);

// The inverse of launcher_message_type_name; no value stands for a name that matches no type.
std::optional<LauncherMessageType> launcher_message_type_from_name(std::string_view name);
std::string_view launcher_message_type_name(LauncherMessageType type);
std::string_view abort_reason_name(AbortReason reason);
std::string_view streaming_event_name(StreamingEvent event);

}  // namespace corvanes::protocol

// ---- JSON mappings

namespace corvanes::json {

// The specializations stand in corvanes::json because a template is specialized in its own
// namespace, and they must be declared before the codec is first used with the type.
template <>
struct EnumTraits<protocol::LauncherMessageType> {
  using E = protocol::LauncherMessageType;
  static constexpr std::string_view name = "LauncherMessageType";
  // The array size is written by hand. Too small a size fails to compile, but too large a one adds
  // rows of value 0 with an empty name, so it must match the 12 enumerators.
  static constexpr std::array<std::pair<E, std::string_view>, 12> values{{
      {E::ConnectionRequest, "ConnectionRequest"},
      {E::ConnectionConfirm, "ConnectionConfirm"},
      {E::ConnectionAbort, "ConnectionAbort"},
      {E::NotifyStreamingEvent, "NotifyStreamingEvent"},
      {E::AuthenticationRequest, "AuthenticationRequest"},
      {E::AuthenticationUri, "AuthenticationUri"},
      {E::AuthenticationToken, "AuthenticationToken"},
      {E::AuthenticationSuccess, "AuthenticationSuccess"},
      {E::AuthenticationFailure, "AuthenticationFailure"},
      {E::RequestAuthBlobGenerationParams, "RequestAuthBlobGenerationParams"},
      {E::AuthBlobGenerationResponse, "AuthBlobGenerationResponse"},
      {E::AuthBlobResponse, "AuthBlobResponse"},
  }};
};

template <>
struct EnumTraits<protocol::AbortReason> {
  using E = protocol::AbortReason;
  static constexpr std::string_view name = "AbortReason";
  static constexpr std::array<std::pair<E, std::string_view>, 7> values{{
      {E::GenericError, "GenericError"},
      {E::InvalidMessage, "InvalidMessage"},
      {E::InvalidVersion, "InvalidVersion"},
      {E::MissingOauthToken, "MissingOauthToken"},
      {E::EndpointUnavailable, "EndpointUnavailable"},
      {E::AuthBlobGenerationParamsUnavailable, "AuthBlobGenerationParamsUnavailable"},
      {E::MissingAuthBlob, "MissingAuthBlob"},
  }};
};

template <>
struct EnumTraits<protocol::StreamingEvent> {
  using E = protocol::StreamingEvent;
  static constexpr std::string_view name = "StreamingEvent";
  // The texts are literals independent of the enumerators, so renaming an enumerator leaves the
  // JSON name as it is until the literal is changed too.
  static constexpr std::array<std::pair<E, std::string_view>, 4> values{{
      {E::MyCorVaneControlOpened, "MyCorVaneControlOpened"},
      {E::MyCorVaneControlClosed, "MyCorVaneControlClosed"},
      {E::CorVaneDisconnected, "CorVaneDisconnected"},
      {E::Streaming, "Streaming"},
  }};
};

template <>
struct RecordTraits<protocol::LauncherInterface> {
  using R = protocol::LauncherInterface;
  static constexpr std::string_view name = "LauncherInterface";
  // Pairs the field's names with a pointer to the member. The pointer's type tells the codec what
  // kind of value it handles, here an enum and a SecretText.
  static constexpr auto fields = std::make_tuple(field("message_type", "message_type", &R::message_type),
                                                 field("message", "message", &R::message));
};

template <>
struct RecordTraits<protocol::ProtocolVersionNumber> {
  using R = protocol::ProtocolVersionNumber;
  static constexpr std::string_view name = "ProtocolVersionNumber";
  static constexpr auto fields = std::make_tuple(field("major", "major", &R::major), field("minor", "minor", &R::minor));
};

template <>
struct RecordTraits<protocol::ConnectionRequest> {
  using R = protocol::ConnectionRequest;
  static constexpr std::string_view name = "ConnectionRequest";
  // The member is a record itself, so the codec needs the ProtocolVersionNumber table above.
  static constexpr auto fields = std::make_tuple(field("max_protocol_version", "max_protocol_version", &R::max_protocol_version));
};

template <>
struct RecordTraits<protocol::ConnectionConfirm> {
  using R = protocol::ConnectionConfirm;
  static constexpr std::string_view name = "ConnectionConfirm";
  // Mixes a nested record, a string and an enum; the enum's own mapping has to be visible wherever
  // this record is parsed.
  static constexpr auto fields = std::make_tuple(field("protocol_version", "protocol_version", &R::protocol_version),
                                                 field("oem_name", "oem_name", &R::oem_name),
                                                 field("presentation_mode", "presentation_mode", &R::presentation_mode));
};

template <>
struct RecordTraits<protocol::ConnectionAbort> {
  using R = protocol::ConnectionAbort;
  static constexpr std::string_view name = "ConnectionAbort";
  static constexpr auto fields = std::make_tuple(field("reason", "reason", &R::reason));
};

template <>
struct RecordTraits<protocol::NotifyStreamingEvent> {
  using R = protocol::NotifyStreamingEvent;
  static constexpr std::string_view name = "NotifyStreamingEvent";
  static constexpr auto fields = std::make_tuple(field("event", "event", &R::event));
};

template <>
struct RecordTraits<protocol::AuthenticationRequest> {
  using R = protocol::AuthenticationRequest;
  static constexpr std::string_view name = "AuthenticationRequest";
  static constexpr auto fields = std::make_tuple(field("registration_code", "registration_code", &R::registration_code));
};

template <>
struct RecordTraits<protocol::AuthenticationUri> {
  using R = protocol::AuthenticationUri;
  static constexpr std::string_view name = "AuthenticationUri";
  static constexpr auto fields = std::make_tuple(field("uri", "uri", &R::uri));
};

template <>
struct RecordTraits<protocol::AuthenticationToken> {
  using R = protocol::AuthenticationToken;
  static constexpr std::string_view name = "AuthenticationToken";
  static constexpr auto fields = std::make_tuple(field("oauth_token", "oauth_token", &R::oauth_token));
};

template <>
struct RecordTraits<protocol::AuthBlobGenerationResponse> {
  using R = protocol::AuthBlobGenerationResponse;
  static constexpr std::string_view name = "AuthBlobGenerationResponse";
  // A new member of the record needs an entry here as well; the codec learns of members through
  // this tuple.
  static constexpr auto fields =
      std::make_tuple(field("modulus", "modulus", &R::modulus), field("exponent", "exponent", &R::exponent),
                      field("expiry_time", "expiry_time", &R::expiry_time), field("domain_name", "domain_name", &R::domain_name));
};

template <>
struct RecordTraits<protocol::AuthBlobResponse> {
  using R = protocol::AuthBlobResponse;
  static constexpr std::string_view name = "AuthBlobResponse";
  // The member pointer leads straight to the SecretText, as for oauth_token; changing the member's
  // type changes what the codec is given.
  static constexpr auto fields = std::make_tuple(field("auth_blob", "auth_blob", &R::auth_blob));
};

}  // namespace corvanes::json
