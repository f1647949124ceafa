/*
 * Turns launcher records into JSON text and back through the codec mappings declared in the
 * header. To send, a record is serialized first and its text goes to launcher_line, which wraps it
 * in the envelope and frames it as one line. To receive, the envelope is parsed first, and its
 * message type tells which record parser fits the message text.
 */
#include "protocol/launcher_protocol.hpp"

namespace corvanes::protocol {

// The message becomes a JSON string value, so its quotes are escaped: {"reason":"GenericError"}
// travels as "{\"reason\":\"GenericError\"}".
SecretText serialize_launcher_interface(LauncherMessageType type, std::string_view message) {
  // The record text is a secret of its own; build the envelope straight into secret text.
  LauncherInterface envelope{type, SecretText(message)};
  return json::to_secret_text(envelope);
}

std::string serialize_connection_request(const ConnectionRequest& request) { return json::to_text(request); }
std::string serialize_connection_abort(const ConnectionAbort& abort) { return json::to_text(abort); }
std::string serialize_auth_blob_generation_response(const AuthBlobGenerationResponse& response) {
  return json::to_text(response);
}
std::string serialize_notify_streaming_event(const NotifyStreamingEvent& event) { return json::to_text(event); }
std::string serialize_authentication_uri(const AuthenticationUri& uri) { return json::to_text(uri); }
// Gives the bare name as a string, while serialize_notify_streaming_event puts it in an object:
// {"event":"Streaming"}.
std::string serialize_streaming_event(StreamingEvent event) { return json::to_text(event); }

SecretText launcher_line(LauncherMessageType type, std::string_view message) {
  SecretText envelope = serialize_launcher_interface(type, message);
  SecretText line;
  // This is the exact final size, so the appends need not outgrow it: a 100-byte envelope takes 21
  // + 100 + 1 = 122 bytes.
  line.reserve(kLauncherLinePrefix.size() + envelope.size() + 1);
  line.append(kLauncherLinePrefix);
  line.append(envelope.as_str());
  line.push_back('\n');
  return line;
}

Result<LauncherInterface> parse_launcher_interface_json(std::string_view text) {
  return json::from_text<LauncherInterface>(text);
}
Result<ConnectionConfirm> parse_connection_confirm_json(std::string_view text) {
  return json::from_text<ConnectionConfirm>(text);
}
Result<AuthenticationRequest> parse_authentication_request_json(std::string_view text) {
  return json::from_text<AuthenticationRequest>(text);
}
Result<AuthenticationToken> parse_authentication_token_json(std::string_view text) {
  return json::from_text<AuthenticationToken>(text);
}
Result<AuthBlobResponse> parse_auth_blob_response_json(std::string_view text) {
  return json::from_text<AuthBlobResponse>(text);
}

// The enumeration has no catch-all value, so an unknown name yields an empty optional.
std::optional<LauncherMessageType> launcher_message_type_from_name(std::string_view name) {
  return json::enum_from_name<LauncherMessageType>(name);
}
std::string_view launcher_message_type_name(LauncherMessageType type) { return json::enum_name(type); }
std::string_view abort_reason_name(AbortReason reason) { return json::enum_name(reason); }
std::string_view streaming_event_name(StreamingEvent event) { return json::enum_name(event); }

}  // namespace corvanes::protocol
