/*
 * Answers the page's requests to prepare, start and end a stream. Preparing takes one of three
 * ways, tried in this order: the PCoIP client is launched at once, a launcher gets the parameters
 * to build its own credential blob, or the blob is built here and sent to the page. The start
 * request then launches the viewer for Kelvor, but for PCoIP it merely checks that the process
 * from the preparing step exists. PCoIP therefore needs the context request before the stream
 * request.
 */
#include "client/src/actions/stream_handlers.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "client/src/actions/handler_support.hpp"
#include "client/src/credentials/auth_blob.hpp"
#include "client/src/logging/log.hpp"

namespace corvanes::actions {

namespace {

// Protocol names are compared exactly, including case; any other spelling counts as an unknown
// protocol when streaming is requested.
constexpr std::string_view kPcoip = "PCoIP";
constexpr std::string_view kKelvor = "Kelvor";
constexpr std::string_view kWaiting = "Launched insession process. Waiting for streaming to start";
// base64 of "{}": what a smart-card sign-in hands over in place of a credential blob.
constexpr std::string_view kEmptyObjectBlob = "e30=";

void reply_context(PageWindow& window, std::string_view action, std::string_view blob) {
  protocol::StreamContextResponse response;
  response.stream_attributes.auth_blob = SecretText(blob);
  send_reply(window, action, protocol::Payload{std::move(response)});
}

// The code is "1" for each failure, so the page has to tell failures apart by type and text.
void reply_failure(PageWindow& window, std::string_view action, std::string type, std::string text) {
  send_reply(window, action, protocol::Payload{protocol::ActionFailure{std::move(type), "1", std::move(text)}});
}

// What both the launcher and the local blob need from an allocation; it exists only when key and
// expiry could both be read.
struct KeyAndExpiry {
  protocol::EncryptionPublicKey key;
  std::uint64_t expiry = 0;
};

// Modulus, exponent and expiry, or the warning of the first one missing.
std::optional<KeyAndExpiry> read_key_and_expiry(const protocol::ResultValues& values) {
  auto key = values.destination_public_key();
  if (!key) {
    logging::warn(kHandlerLog, "Unable to get modulus: {}", key.error().message);
    return std::nullopt;
  }
  auto expiry = values.auth_blob_expiry_time();
  if (!expiry) {
    logging::warn(kHandlerLog, "Unable to get expiry: {}", expiry.error().message);
    return std::nullopt;
  }
  return KeyAndExpiry{std::move(*key), *expiry};
}

// Ends in one of two aborts or in the launcher receiving its parameters. Nothing is sent to the
// page from here.
void launcher_road(const protocol::StreamContextRequest& request, LauncherStreamSetUp& launcher) {
  const auto& values = request.allocated_resource.ActionResult.ResultValues;
  auto key = read_key_and_expiry(values);
  if (!key) {
    // The error status is set only after the abort has gone out; if sending fails, the failure is
    // logged and the status stays untouched.
    if (auto sent = launcher.send_connection_abort(protocol::AbortReason::AuthBlobGenerationParamsUnavailable); sent)
      launcher.set_error_status();
    else
      logging::warn(kHandlerLog, "Could not send AuthBlobGenerationParamsUnavailable abort reason: {}",
                    sent.error().message);
    return;
  }
  if (const auto* vyx = std::get_if<protocol::VYXResultValues>(&values.value))
    logging::info(kHandlerLog, "YRP SessionId{}", vyx->sessionId);

  // A read error, an absent endpoint and an unusable port each log their own warning but leave
  // this false, so all three lead to the same abort below.
  bool endpoint_ok = false;
  auto endpoint = values.quic_endpoint();
  if (!endpoint) {
    logging::warn(kHandlerLog, "Unable to get end points: {}", endpoint.error().message);
  } else if (!endpoint->has_value()) {
    logging::text(logging::Level::Warn, kHandlerLog, "No endpoint available");
  } else if (auto error = port_parse_error((*endpoint)->port)) {
    logging::warn(kHandlerLog, "Could not parse endpoint port: {}", *error);
  } else {
    endpoint_ok = true;
  }
  if (!endpoint_ok) {
    if (auto sent = launcher.abort_endpoint_unavailable(); !sent)
      logging::warn(kHandlerLog, "Could not send EndpointUnavailable abort reason: {}", sent.error().message);
    return;
  }
  // Reached only with a key, an expiry and a usable endpoint. The endpoint itself is not passed
  // on; it was read just to decide whether to go ahead.
  launcher.set_auth_blob_generation_params(std::move(key->key.modulus), std::move(key->key.exponent),
                                           request.domain_name, key->expiry);
}

}  // namespace

std::optional<std::string> port_parse_error(std::string_view text) {
  if (text.empty()) return "cannot parse integer from empty string";
  std::uint16_t port = 0;
  // The 16-bit target sets the upper limit: "65535" passes and "65536" is out of range. Signs and
  // leading blanks are not accepted.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec == std::errc::result_out_of_range) return "number too large to fit in target type";
  // Parsing stops at the first non-digit, so "443x" yields 443 without an error code; comparing
  // the end pointer with the end of the text is what rejects it.
  if (ec != std::errc() || end != text.data() + text.size()) return "invalid digit found in string";
  return std::nullopt;
}

// PCoIP is checked before the launcher, so a PCoIP request starts the client from here even when a
// launcher is attached.
void StreamContextHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  const auto* request = message.payload.get_if<protocol::StreamContextRequest>();
  if (!request) {
    log_unknown_payload(message);
    return;
  }
  const auto& values = request->allocated_resource.ActionResult.ResultValues;

  if (request->protocol == kPcoip) {
    logging::text(logging::Level::Debug, kHandlerLog, "Received PCoIP Stream Request");
    std::string session_id;
    if (const auto* vyx = std::get_if<protocol::VYXResultValues>(&values.value))
      session_id = vyx->sessionId;
    else if (const auto* pcoip = std::get_if<protocol::PCoIPResultValues>(&values.value))
      session_id = pcoip->sessionId;
    else {
      // A bare text carries no session to connect to.
      logging::text(logging::Level::Warn, kHandlerLog, "PCoIP stream request without a session");
      return;
    }
    const std::string connection_info = protocol::serialize_raw_response(request->allocated_resource);
    logging::info(kHandlerLog, "PCoIP Session Id : {}", session_id);
    // An absent blob is passed as an empty view. A present one is viewed inside the request, which
    // outlives the call.
    const std::string_view blob = request->blob ? request->blob->as_str() : std::string_view();
    (void)window.launch_pcoip_client(session_id, connection_info, blob);  // the window logs a failure
    // The page gets an empty blob whether or not the launch worked; a missing process is reported
    // when the stream request arrives.
    reply_context(window, message.action, "");
    return;
  }

  if (auto* launcher = window.launcher_stream()) {
    launcher_road(*request, *launcher);
    return;  // the page's reply follows the launcher's blob
  }

  auto key = read_key_and_expiry(values);
  // The missing value has already been logged, and the page gets no reply.
  if (!key) return;
  auto blob = credentials::build_auth_blob(key->key.modulus, key->key.exponent,
                                           window.user_creds(request->domain_name, key->expiry));
  if (!blob) {
    logging::text(logging::Level::Warn, kHandlerLog, "Unable to generate auth blob");
    return;
  }
  // A smart-card sign-in discards the blob just built and sends the placeholder instead. Clearing
  // the flag makes this count once: the next request sends a real blob unless the flag is set
  // again.
  if (window.is_smartcard_authentication()) {
    wipe(*blob);
    window.set_is_smartcard_authentication(false);
    reply_context(window, message.action, kEmptyObjectBlob);
    return;
  }
  reply_context(window, message.action, *blob);
  // The reply reads the blob through a view, so wiping has to come after it.
  wipe(*blob);
}

void StreamHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  logging::info(kHandlerLog, "Received stream request. Action = {}", message.action);
  const auto* request = message.payload.get_if<protocol::StreamRequest>();
  if (!request) {
    logging::text(logging::Level::Warn, kHandlerLog, "Streaming action type received with incorrect payload");
    return;
  }
  if (request->protocol == kKelvor) {
    // Success is only logged; the page hears back from this branch when the launch fails.
    auto launched = window.launch_streaming_viewer(request->stream_inputs);
    if (launched)
      logging::text(logging::Level::Info, kHandlerLog, kWaiting);
    else
      reply_failure(window, message.action, "ProcessLaunchFailure", launched.error().message);
    return;
  }
  if (request->protocol == kPcoip) {
    // Nothing is launched here: the client was started while the context request was handled, and
    // a missing child process means that this did not work or the process is gone.
    if (window.has_child_process())
      logging::text(logging::Level::Info, kHandlerLog, kWaiting);
    else
      reply_failure(window, message.action, "ProcessLaunchFailure", "Unable to launch PCoIP process");
    return;
  }
  logging::text(logging::Level::Warn, kHandlerLog, "Request to stream for unknown protocol");
  reply_failure(window, message.action, "UnknownProtocol", "Cannot launch streaming process for unknown protocol");
}

// The payload is not looked at and no reply is sent; the message alone ends the streaming.
void DisconnectHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  logging::debug(kHandlerLog, "Received Disconnect request. Action = {}", message.action);
  window.disconnect_streaming();
}

}  // namespace corvanes::actions
