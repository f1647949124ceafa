/*
 * Declares plain structs and, after them, the codec tables that tie their members to JSON keys. An
 * allocation arrives nested: AllocateResourceResult holds a RawResponse, which holds an
 * ActionResult, which holds the ResultValues. Decoding happens in two steps, because some members
 * of VYXResultValues are strings that contain JSON themselves. The outer read stores them as they
 * are, and an accessor of ResultValues parses its own text on each call. A malformed inner text
 * therefore shows up as an error of that accessor, not of the outer read.
 */
#pragma once

// State-change, stream-context and stream records of the page bridge, with the allocation
// result that the page hands over and the accessors that read the JSON texts inside it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/json/codec.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::protocol {

// The values of a stream that the viewer program shows. Three of them are JSON texts.
struct VYXResultValues {
  std::string sessionProtocol;
  // Kept as text, so "42" is stored here as a string and becomes a number only in
  // auth_blob_expiry_time().
  std::string authBlobExpiryTime;
  std::string destinationEncryptionPublicKey;
  std::string vyxEndpoints;
  std::string corvaneExternalId;
  std::string sessionId;
  std::string destinationIpAddress;
  std::string gatewaysConnectionInformation;
};

// Shares sessionId and gatewaysConnectionInformation with VYXResultValues; clientCapabilities is
// the key that the other struct does not have.
struct PCoIPResultValues {
  std::string clientCapabilities;
  std::string sessionId;
  std::string gatewaysConnectionInformation;
};

// Read only from the texts inside VYXResultValues.
struct EncryptionPublicKey {
  std::string modulus;
  std::string exponent;
};

// All three members are strings and all are required: one element without a port makes the whole
// list fail to parse.
struct VyxEndpoint {
  std::string transport;
  std::string url;
  // Text, not a number: "443" in quotes is read, while a bare 443 is a type error.
  std::string port;
};

struct QuicEndpoint {
  std::string url;
  std::string port;
};

// Untagged: VYXResultValues, PCoIPResultValues or a text, tried in this order.
struct ResultValues {
  // The position of an alternative matters beyond the order of trial: the error text of the
  // accessors takes index 1 to mean PCoIPResultValues, and the names in UnionTraits follow the
  // same order.
  std::variant<VYXResultValues, PCoIPResultValues, std::string> value;

  // "authBlobExpiryTime" read as one whole JSON number from 0 to 2^64-1.
  Result<std::uint64_t> auth_blob_expiry_time() const;
  // "destinationEncryptionPublicKey" read as one EncryptionPublicKey.
  Result<EncryptionPublicKey> destination_public_key() const;
  // "vyxEndpoints" read as a list of VyxEndpoint; url and port of the first whose transport is
  // exactly "QUIC", or nothing.
  Result<std::optional<QuicEndpoint>> quic_endpoint() const;
};

// The second member has the same name as its type, so the type is written with its namespace;
// unqualified, the name would change its meaning inside the struct.
struct ActionResult {
  std::string ResultType;
  protocol::ResultValues ResultValues;
};

// A wrapper with a single key. The same type is used in AllocateResourceResult and in
// StreamContextRequest, so an allocation result can be placed in a context request without
// conversion.
struct RawResponse {
  protocol::ActionResult ActionResult;
};

struct AllocateResourceResult {
  std::string resultType;
  std::string resourceId;
  std::string resourceName;
  std::string resourceComputeType;
  std::string sessionProtocol;
  std::string resourceIp;
  json::Value sessionContext;  // any JSON value; the key must be present
  protocol::RawResponse RawResponse;
};

struct CustomerBranding {
  std::string forgot_password_link;
};

struct CustomizationResult {
  CustomerBranding customer_branding;
};

struct AuthRedirectConfig {
  std::string auth_redirect_url;
  std::string failed_redirect_fallback_url;
  // Three states: true, false and not given. Code that tests only the optional itself would take a
  // given false for true.
  std::optional<bool> use_broker_protocol_v2;
};

// Untagged: an allocation, a customization, an authentication redirect or a text.
struct StateConfig {
  // The string comes last, as the alternative for a state that carries a bare text instead of an
  // object.
  std::variant<AllocateResourceResult, CustomizationResult, AuthRedirectConfig, std::string> value;
};

// The member state_result is stored under the key "StateConfig", so the C++ name does not show
// what the JSON looks like.
struct StateChangeResult {
  std::string state;
  StateConfig state_result;
};

// Carries the allocation as a nested object, not as a text of JSON. The blob is optional and held
// as secret text.
struct StreamContextRequest {
  std::string protocol;
  std::string domain_name;
  std::optional<SecretText> blob;
  RawResponse allocated_resource;
};

struct StreamAttributes {
  SecretText auth_blob;
};

// The blob sits one level down: {"StreamAttributes":{"AuthBlob":..}}.
struct StreamContextResponse {
  StreamAttributes stream_attributes;
};

struct StreamRequest {
  std::string protocol;
  std::string stream_inputs;
};

// Compact JSON of the allocation result, {"ActionResult":{"ResultType":..,"ResultValues":..}}.
std::string serialize_raw_response(const RawResponse& response);

// Readers of the JSON texts inside VYXResultValues (whole text, errors with their position).
Result<std::uint64_t> parse_json_u64(std::string_view text);
// Takes an object or an array in field order, so ["m","e"] gives modulus m and exponent e. Unknown
// keys are skipped, while a missing or repeated key is an error.
Result<EncryptionPublicKey> parse_encryption_public_key_json(std::string_view text);
// The list is read as a whole or not at all; a faulty element fails it even when a usable one
// stands before it.
Result<std::vector<VyxEndpoint>> parse_vyx_endpoints_json(std::string_view text);

}  // namespace corvanes::protocol

namespace corvanes::json {

// Each entry gives the member's name, its JSON key and a pointer to the member. Here the first two
// are equal because the members are spelled like the keys; in the tables further down they differ.
CORVANES_JSON_RECORD(
    protocol::VYXResultValues, "VYXResultValues", field("sessionProtocol", "sessionProtocol", &R::sessionProtocol),
    field("authBlobExpiryTime", "authBlobExpiryTime", &R::authBlobExpiryTime),
    field("destinationEncryptionPublicKey", "destinationEncryptionPublicKey", &R::destinationEncryptionPublicKey),
    field("vyxEndpoints", "vyxEndpoints", &R::vyxEndpoints),
    field("corvaneExternalId", "corvaneExternalId", &R::corvaneExternalId),
    field("sessionId", "sessionId", &R::sessionId),
    field("destinationIpAddress", "destinationIpAddress", &R::destinationIpAddress),
    field("gatewaysConnectionInformation", "gatewaysConnectionInformation", &R::gatewaysConnectionInformation));
CORVANES_JSON_RECORD(protocol::PCoIPResultValues, "PCoIPResultValues",
                     field("clientCapabilities", "clientCapabilities", &R::clientCapabilities),
                     field("sessionId", "sessionId", &R::sessionId),
                     field("gatewaysConnectionInformation", "gatewaysConnectionInformation",
                           &R::gatewaysConnectionInformation));
// The order of the fields is part of the format, since the array form is matched by position.
// Swapping the two entries would exchange modulus and exponent without an error.
CORVANES_JSON_RECORD(protocol::EncryptionPublicKey, "EncryptionPublicKey", field("modulus", "modulus", &R::modulus),
                     field("exponent", "exponent", &R::exponent));
// By position an element reads as transport, url, port, so ["QUIC","b","2"] is a valid endpoint.
CORVANES_JSON_RECORD(protocol::VyxEndpoint, "VyxEndpoint", field("transport", "transport", &R::transport),
                     field("url", "url", &R::url), field("port", "port", &R::port));

// Gives the codec access to the variant inside the struct: the non-const get allows it to be
// filled, the const one only to be read. The names stand in the order of the variant's
// alternatives, with "Str" for the string.
template <>
struct UnionTraits<protocol::ResultValues> {
  static constexpr std::string_view name = "ResultValues";
  static constexpr std::array<std::string_view, 3> alternatives{"VYXResultValues", "PCoIPResultValues", "Str"};
  static auto& get(protocol::ResultValues& u) { return u.value; }
  static const auto& get(const protocol::ResultValues& u) { return u.value; }
};

CORVANES_JSON_RECORD(protocol::ActionResult, "ActionResult", field("ResultType", "ResultType", &R::ResultType),
                     field("ResultValues", "ResultValues", &R::ResultValues));
CORVANES_JSON_RECORD(protocol::RawResponse, "RawResponse", field("ActionResult", "ActionResult", &R::ActionResult));
CORVANES_JSON_RECORD(protocol::AllocateResourceResult, "AllocateResourceResult",
                     field("resultType", "resultType", &R::resultType),
                     field("resourceId", "resourceId", &R::resourceId),
                     field("resourceName", "resourceName", &R::resourceName),
                     field("resourceComputeType", "resourceComputeType", &R::resourceComputeType),
                     field("sessionProtocol", "sessionProtocol", &R::sessionProtocol),
                     field("resourceIp", "resourceIp", &R::resourceIp),
                     field("sessionContext", "sessionContext", &R::sessionContext),
                     field("RawResponse", "RawResponse", &R::RawResponse));
CORVANES_JSON_RECORD(protocol::CustomerBranding, "CustomerBranding",
                     field("forgot_password_link", "ForgotPasswordLink", &R::forgot_password_link));
CORVANES_JSON_RECORD(protocol::CustomizationResult, "CustomizationResult",
                     field("customer_branding", "CustomerBranding", &R::customer_branding));
CORVANES_JSON_RECORD(protocol::AuthRedirectConfig, "AuthRedirectConfig",
                     field("auth_redirect_url", "AuthRedirectUrl", &R::auth_redirect_url),
                     field("failed_redirect_fallback_url", "FailedRedirectFallbackUrl",
                           &R::failed_redirect_fallback_url),
                     field("use_broker_protocol_v2", "UseBrokerProtocolV2", &R::use_broker_protocol_v2));

// The labels differ from the C++ type names, for example "AllocateResourceResponse" for
// AllocateResourceResult, so they are matched to the alternatives by position alone. A new
// alternative needs a label at the same place.
template <>
struct UnionTraits<protocol::StateConfig> {
  static constexpr std::string_view name = "StateConfig";
  static constexpr std::array<std::string_view, 4> alternatives{"AllocateResourceResponse", "CustomizationResponse",
                                                                "AuthRedirectionStart", "Str"};
  static auto& get(protocol::StateConfig& u) { return u.value; }
  static const auto& get(const protocol::StateConfig& u) { return u.value; }
};

CORVANES_JSON_RECORD(protocol::StateChangeResult, "StateChangeResult", field("state", "State", &R::state),
                     field("state_result", "StateConfig", &R::state_result));
CORVANES_JSON_RECORD(protocol::StreamContextRequest, "StreamContextRequest",
                     field("protocol", "Protocol", &R::protocol), field("domain_name", "DomainName", &R::domain_name),
                     field("blob", "Blob", &R::blob),
                     field("allocated_resource", "AllocatedResource", &R::allocated_resource));
CORVANES_JSON_RECORD(protocol::StreamAttributes, "StreamAttributes", field("auth_blob", "AuthBlob", &R::auth_blob));
CORVANES_JSON_RECORD(protocol::StreamContextResponse, "StreamContextResponse",
                     field("stream_attributes", "StreamAttributes", &R::stream_attributes));
CORVANES_JSON_RECORD(protocol::StreamRequest, "StreamRequest", field("protocol", "Protocol", &R::protocol),
                     field("stream_inputs", "StreamInputs", &R::stream_inputs));

}  // namespace corvanes::json
