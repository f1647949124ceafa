/*
 * Keeps one status per channel and lets it decide which launcher message is acceptable next. The
 * usual path runs from ConnectionRequested through confirmation, sign-in address, token and
 * sign-in result to the blob parameters and the blob. handle_message reads a message, checks it
 * against the status, then stores the value, answers, or aborts with an error. The page's setters
 * may come before or after the launcher's question: each stores its value and sends it only if the
 * status shows that the launcher is waiting. Status changes notify handlers synchronously, and
 * these may call back into the channel, so code after set_status cannot assume the status is still
 * the one it set.
 */
#include "client/src/launcher/mirel_launcher_channel.hpp"

#include <gio/gunixoutputstream.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "client/src/launcher/launcher_line_writer.hpp"
#include "client/src/launcher/launcher_stdin_reader.hpp"
#include "client/src/launcher/token_domain_check.hpp"
#include "client/src/logging/log.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/signals.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "common/text/outside_text.hpp"

namespace corvanes::launcher {
namespace {

using protocol::AbortReason;
using protocol::LauncherMessageType;

constexpr auto kChannelLog = logging::LogTarget::client("client::launcher_channel");

// Indexed by the numeric value of MirelLauncherStatus, so the entries must stay in the order of
// that enum, and a new status needs its name at the same position.
constexpr std::array<std::string_view, 12> kStatusDisplayNames = {
    "None",
    "ConnectionRequested",
    "ConnectionConfirmed",
    "AuthenticationRequested",
    "AuthenticationUriSent",
    "AuthenticationTokenReceived",
    "AuthenticationSucceeded",
    "AuthenticationFailed",
    "AuthBlobGenerationParamsRequested",
    "AuthBlobGenerationResponseSent",
    "AuthBlobReceived",
    "Error",
};

struct ChannelPrivate {
  // The cancellable exists from the start, so start_stdin_reader can hand it over and the
  // destructor can cancel it whether or not a reader was ever started.
  ChannelPrivate() : reader_cancellable(glib::adopt_ref(g_cancellable_new())) {}
  // A channel that goes stops its reader.
  ~ChannelPrivate() { g_cancellable_cancel(reader_cancellable.get()); }
  // A copy would share the cancellable, and destroying either one would stop the reader of the
  // other.
  ChannelPrivate(const ChannelPrivate&) = delete;
  ChannelPrivate& operator=(const ChannelPrivate&) = delete;

  glib::Ref<GInputStream> stdin_stream;
  // Written only by set_status, so that each change is logged and notified.
  MirelLauncherStatus status = MIREL_LAUNCHER_STATUS_NONE;
  protocol::PresentationMode presentation_mode = protocol::PresentationMode::Normal;
  // Stays empty until the launcher sends a non-empty code; a later request with an empty code
  // leaves the earlier one in place.
  std::optional<std::string> registration_code;
  // Filled only after the token has passed the domain check in handle_message.
  std::optional<SecretText> oauth_token;
  std::optional<SecretText> auth_blob;

  // What the page gave: where it showed the web client, its sign-in address and the blob
  // parameters of its stream context.
  std::optional<std::string> web_client_url;
  // Kept after it is sent: when sign-in fails and the launcher asks again, handle_message answers
  // from this value without waiting for the page.
  std::optional<std::string> authentication_uri;
  std::optional<AuthBlobGenerationParams> auth_blob_generation_params;

  // Null until set_output_stream or the first send_message, which falls back to standard output.
  glib::Ref<GOutputStream> output;
  glib::Ref<GCancellable> reader_cancellable;
  // Copied into the reader task when it starts, so a handler set afterwards does not reach a
  // running reader.
  std::function<void(ReaderEnd)> reader_finished;
};

using Def = glib::ClassDef<MirelLauncherChannel, MirelLauncherChannelClass, ChannelPrivate>;
using Props = glib::Properties<MirelLauncherChannel>;
using glib::Param;

// The blob goes to the handlers uncopied: the channel wipes its copy once they have run.
glib::Signal<glib::UncopiedText> auth_blob_received;

// Takes a const channel but returns mutable data, so the const getters and the methods that change
// the channel share one accessor.
ChannelPrivate& priv(const MirelLauncherChannel* self) { return Def::priv(self); }

// g_strndup makes the NUL-terminated copy that a string GValue needs, and g_value_take_string
// gives that copy to the value, which frees it. An absent secret reads as a null string, not as an
// empty one.
void set_secret_value(GValue* value, const std::optional<SecretText>& text) {
  if (text)
    g_value_take_string(value, g_strndup(text->as_str().data(), text->as_str().size()));
  else
    g_value_set_string(value, nullptr);
}

// The order of this list gives the properties their ids, starting at 1, and must match the
// Property enum in the header: Props::notify(this, kStatus) relies on "status" being the second
// entry. Except for the stream, the properties are read-only from outside and change through the
// channel's own methods.
void class_init(MirelLauncherChannelClass* klass) {
  Props::install(klass,
                 {
                     {glib::object_param("stdin-stream", G_TYPE_INPUT_STREAM, Param::read_write),
                      [](MirelLauncherChannel* self, GValue* v) { glib::set_value(v, priv(self).stdin_stream); },
                      [](MirelLauncherChannel* self, const GValue* v) {
                        priv(self).stdin_stream = glib::value_object<GInputStream>(v);
                      }},
                     {glib::enum_param("status", config::mirel_launcher_status_get_type(), MIREL_LAUNCHER_STATUS_NONE,
                                       Param::readable | Param::explicit_notify),
                      [](MirelLauncherChannel* self, GValue* v) { g_value_set_enum(v, priv(self).status); }},
                     {glib::enum_param("presentation-mode", config::presentation_mode_get_type(),
                                       static_cast<gint>(protocol::PresentationMode::Normal), Param::readable),
                      [](MirelLauncherChannel* self, GValue* v) {
                        g_value_set_enum(v, static_cast<gint>(priv(self).presentation_mode));
                      }},
                     {glib::string_param("registration-code", nullptr, Param::readable),
                      [](MirelLauncherChannel* self, GValue* v) { glib::set_value(v, priv(self).registration_code); }},
                     {glib::string_param("oauth-token", nullptr, Param::readable),
                      [](MirelLauncherChannel* self, GValue* v) { set_secret_value(v, priv(self).oauth_token); }},
                     {glib::string_param("auth-blob", nullptr, Param::readable),
                      [](MirelLauncherChannel* self, GValue* v) { set_secret_value(v, priv(self).auth_blob); }},
                 });
  auth_blob_received.declare(G_TYPE_FROM_CLASS(klass), "auth-blob-received");
}

std::string refusal_text(LauncherMessageType type, MirelLauncherStatus status) {
  return fmt::format("Received {} when the current status is '{}'", protocol::launcher_message_type_name(type),
                     launcher_status_display_name(status));
}

}  // namespace

// The cast to an unsigned index lets one comparison cover both ends: 11 gives "Error", while 12 or
// a negative value, which wraps to a huge index, gives "Unknown".
std::string_view launcher_status_display_name(MirelLauncherStatus status) {
  auto index = static_cast<std::size_t>(status);
  return index < kStatusDisplayNames.size() ? kStatusDisplayNames[index] : std::string_view("Unknown");
}

// The stream reaches the private data through the "stdin-stream" property setter, not by direct
// assignment.
glib::Ref<MirelLauncherChannel> MirelLauncherChannel::create_for_stream(glib::Ref<GInputStream> stream) {
  return glib::new_object<MirelLauncherChannel>(mirel_launcher_channel_get_type(), "stdin-stream", stream.get());
}

// Meant to be called once per channel: a second call would start another reader on the same input
// stream. The task gets its own reference to the cancellable, which therefore outlives the
// channel's private data and can still tell the task to stop.
void MirelLauncherChannel::start_stdin_reader() {
  ChannelPrivate& p = priv(this);
  rt::spawn_local(
      launcher_stdin_reader_task(glib::WeakRef<MirelLauncherChannel>(this), p.reader_cancellable, p.reader_finished));
}

void MirelLauncherChannel::set_reader_finished_handler(std::function<void(ReaderEnd)> handler) {
  priv(this).reader_finished = std::move(handler);
}

void MirelLauncherChannel::set_output_stream(glib::Ref<GOutputStream> stream) { priv(this).output = std::move(stream); }

MirelLauncherStatus MirelLauncherChannel::status() const { return priv(this).status; }

protocol::PresentationMode MirelLauncherChannel::presentation_mode() const { return priv(this).presentation_mode; }

// These getters return copies, so a value a caller holds does not change when a later message
// replaces the stored one.
std::optional<std::string> MirelLauncherChannel::registration_code() const { return priv(this).registration_code; }
std::optional<SecretText> MirelLauncherChannel::oauth_token() const { return priv(this).oauth_token; }
std::optional<SecretText> MirelLauncherChannel::auth_blob() const { return priv(this).auth_blob; }

glib::Ref<GInputStream> MirelLauncherChannel::stdin_stream() const { return priv(this).stdin_stream; }

void MirelLauncherChannel::set_status(MirelLauncherStatus status) {
  ChannelPrivate& p = priv(this);
  if (p.status == status) return;
  // Stored before the notification, so a handler that asks for status() already sees the new
  // value.
  p.status = status;
  logging::info(kChannelLog, "Status changed to {}", launcher_status_display_name(status));
  Props::notify(this, kStatus);
}

// Unlike set_status, this does not compare with the old value: the same code sent twice notifies
// twice.
void MirelLauncherChannel::set_registration_code(std::string_view code) {
  priv(this).registration_code = std::string(code);
  Props::notify(this, kRegistrationCode);
}

// `blob` must be NUL-terminated and stay valid until the emission returns, because the handlers
// receive this very pointer.
void MirelLauncherChannel::emit_auth_blob_received(const char* blob) {
  auth_blob_received.emit(this, glib::UncopiedText{blob});
}

// --- senders -----------------------------------------------------------------------------------

Result<void> MirelLauncherChannel::send_message(LauncherMessageType type, std::string_view message) {
  ChannelPrivate& p = priv(this);
  // FALSE keeps the descriptor out of the stream's ownership: dropping the stream does not close
  // the process's standard output.
  if (!p.output) p.output = glib::adopt_ref(g_unix_output_stream_new(STDOUT_FILENO, FALSE));
  SecretText line = protocol::launcher_line(type, message);
  return write_launcher_line(p.output.get(), line.as_str());
}

// Leaves the status alone. handle_message accepts a ConnectionConfirm only in ConnectionRequested,
// so the caller has to set that status itself.
Result<void> MirelLauncherChannel::send_connection_request() {
  return send_message(LauncherMessageType::ConnectionRequest,
                      protocol::serialize_connection_request({protocol::ProtocolVersionNumber{1, 0}}));
}

Result<void> MirelLauncherChannel::send_connection_abort(AbortReason reason) {
  return send_message(LauncherMessageType::ConnectionAbort, protocol::serialize_connection_abort({reason}));
}

Result<void> MirelLauncherChannel::send_authentication_uri(std::string_view uri) {
  auto sent =
      send_message(LauncherMessageType::AuthenticationUri, protocol::serialize_authentication_uri({std::string(uri)}));
  // The status moves only after a successful write. After a failed one it stays
  // AuthenticationRequested, so the next set_authentication_uri tries again.
  if (sent) set_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT);
  return sent;
}

Result<void> MirelLauncherChannel::send_auth_blob_generation_response() {
  const auto& params = priv(this).auth_blob_generation_params;
  if (!params) return Error("No auth blob generation parameters to send");
  // The initializers are positional, and the expiry time comes before the domain name here, the
  // reverse of their order in AuthBlobGenerationParams.
  protocol::AuthBlobGenerationResponse response{params->modulus, params->exponent, params->expiry_time,
                                                params->domain_name};
  auto sent = send_message(LauncherMessageType::AuthBlobGenerationResponse,
                           protocol::serialize_auth_blob_generation_response(response));
  if (sent) set_status(MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT);
  return sent;
}

void MirelLauncherChannel::set_web_client_url(std::string_view url) { priv(this).web_client_url = std::string(url); }

// If the page calls this before the launcher asks, the address is only stored, and the
// AuthenticationRequest case of handle_message sends it later. If the launcher asked first, the
// status is AuthenticationRequested and the address goes out from here. A failed send is only
// logged, since the page gets no result.
void MirelLauncherChannel::set_authentication_uri(std::string_view uri) {
  ChannelPrivate& p = priv(this);
  p.authentication_uri = std::string(uri);
  if (p.status != MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED) return;
  if (auto sent = send_authentication_uri(*p.authentication_uri); !sent)
    logging::warn(kChannelLog, "Could not send the authentication uri: {}", sent.error().message);
}

void MirelLauncherChannel::set_auth_blob_generation_params(AuthBlobGenerationParams params) {
  ChannelPrivate& p = priv(this);
  p.auth_blob_generation_params = std::move(params);
  // This status means that RequestAuthBlobGenerationParams arrived while no parameters were
  // stored; in any other status the new parameters just wait for the request.
  if (p.status != MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_PARAMS_REQUESTED) return;
  if (auto sent = send_auth_blob_generation_response(); !sent)
    logging::warn(kChannelLog, "Could not send the auth blob generation response: {}", sent.error().message);
}

Result<void> MirelLauncherChannel::notify_streaming_event(protocol::StreamingEvent event) {
  switch (priv(this).status) {
    case MIREL_LAUNCHER_STATUS_NONE:
      return Error("Launcher connection is not initiated");
    case MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED:
      return Error("Launcher connection is not confirmed");
    case MIREL_LAUNCHER_STATUS_ERROR:
      return Error("Launcher connection is in error");
    // Every status from ConnectionConfirmed up to AuthBlobReceived allows streaming events,
    // AuthenticationFailed included: they do not depend on the sign-in having succeeded.
    default:
      return send_message(LauncherMessageType::NotifyStreamingEvent,
                          protocol::serialize_notify_streaming_event({event}));
  }
}

Result<void> MirelLauncherChannel::send_authentication_result(bool success) {
  // A connection in error stays there: nothing more goes to the launcher but aborts.
  if (priv(this).status == MIREL_LAUNCHER_STATUS_ERROR) return Error("Launcher connection is in error");
  // Set before the write, unlike in the other senders: status handlers run before the launcher
  // gets the result, and a failed write leaves the new status in place.
  set_status(success ? MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED : MIREL_LAUNCHER_STATUS_AUTHENTICATION_FAILED);
  return send_message(success ? LauncherMessageType::AuthenticationSuccess : LauncherMessageType::AuthenticationFailure,
                      protocol::kEmptyLauncherMessage);
}

Result<void> MirelLauncherChannel::abort_endpoint_unavailable() {
  auto sent = send_connection_abort(AbortReason::EndpointUnavailable);
  if (sent) set_status(MIREL_LAUNCHER_STATUS_ERROR);
  return sent;
}

// --- incoming ------------------------------------------------------------------------------------

namespace {

// Sends ConnectionAbort with `reason`; once it is written the status is Error and the handler's
// error is `text`; a failed send is the handler's error instead, the status unchanged.
Result<void> abort_with(MirelLauncherChannel* self, AbortReason reason, std::string text) {
  // Both ways out of this function carry an error, so a handler that returns its result always
  // ends the conversation.
  if (auto sent = self->send_connection_abort(reason); !sent) return sent;
  self->set_status(MIREL_LAUNCHER_STATUS_ERROR);
  return Error(std::move(text));
}

// A message record that does not read is refused like any other message the launcher may not
// send. The failure names the message type, the kind of failure, where the reading stopped and
// the message's length, never what it held: a text that is not the record it should be may
// hold anything (a token or a sign-in code sent as a string, a record encoded twice). `error`
// comes from a reading with json::FailureText::plain.
Result<void> abort_unreadable(MirelLauncherChannel* self, LauncherMessageType type, std::string_view message,
                              const Error& error) {
  return abort_with(self, AbortReason::InvalidMessage,
                    fmt::format("Unable to parse {}: {} ({} bytes)", protocol::launcher_message_type_name(type),
                                error.message, message.size()));
}

// Used for each record read in handle_message, because the resulting error text goes into the
// failure that abort_unreadable builds.
constexpr json::FailureText kPlain = json::FailureText::plain;

}  // namespace

// The cases that carry a record read it first and check the status second, so a malformed message
// in the wrong status is reported as unreadable, not as out of turn. Only then are the contents
// checked, and nothing is stored before all checks have passed.
Result<void> MirelLauncherChannel::handle_message(const protocol::LauncherInterface& envelope) {
  ChannelPrivate& p = priv(this);
  const LauncherMessageType type = envelope.message_type;
  const std::string_view message = envelope.message.as_str();
  // Reads the status when called, and the text is built before abort_with changes it, so the error
  // names the status in which the message arrived and not Error.
  auto refuse = [&] { return abort_with(this, AbortReason::InvalidMessage, refusal_text(type, p.status)); };

  switch (type) {
    case LauncherMessageType::ConnectionConfirm: {
      auto confirm = json::from_text<protocol::ConnectionConfirm>(message, kPlain);
      if (!confirm) return abort_unreadable(this, type, message, confirm.error());
      if (p.status != MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED) return refuse();
      const protocol::ProtocolVersionNumber& version = confirm->protocol_version;
      // Refuses anything above 1.0, the version offered in the ConnectionRequest: 1.1 and 2.0
      // abort with InvalidVersion, while 1.0 and 0.9 pass.
      if (version.major > 1 || (version.major == 1 && version.minor != 0))
        return abort_with(this, AbortReason::InvalidVersion,
                          fmt::format("Invalid protocol version {}.{}", version.major, version.minor));
      logging::info(kChannelLog,
                    "Received connection confirm from OEM '{}' with protocol version {}.{} and presentation-mode '{}'",
                    text::outside_text(confirm->oem_name, '\''), version.major, version.minor,
                    protocol::fmt_display(confirm->presentation_mode));
      // Stored before the status changes, because "presentation-mode" has no notification of its
      // own: a handler of ConnectionConfirmed can already read the right mode.
      p.presentation_mode = confirm->presentation_mode;
      set_status(MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED);
      return {};
    }

    case LauncherMessageType::AuthenticationRequest: {
      auto request = json::from_text<protocol::AuthenticationRequest>(message, kPlain);
      if (!request) return abort_unreadable(this, type, message, request.error());
      // AuthenticationFailed is accepted too, so the launcher can start another sign-in attempt on
      // the same connection.
      if (p.status != MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED &&
          p.status != MIREL_LAUNCHER_STATUS_AUTHENTICATION_FAILED)
        return refuse();
      // Comes before the status change, so handlers of AuthenticationRequested find the new code.
      if (!request->registration_code.empty()) set_registration_code(request->registration_code);
      set_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED);
      // The page may have given its sign-in address already; a handler of the status change
      // may also have sent it meanwhile.
      if (p.authentication_uri && p.status == MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED) {
        // A local copy, so the view passed on does not depend on the stored string, which a status
        // handler can replace through set_authentication_uri.
        std::string uri = *p.authentication_uri;
        return send_authentication_uri(uri);
      }
      return {};
    }

    case LauncherMessageType::AuthenticationToken: {
      auto token = json::from_text<protocol::AuthenticationToken>(message, kPlain);
      if (!token) return abort_unreadable(this, type, message, token.error());
      if (p.status != MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT) return refuse();
      if (token->oauth_token.empty())
        return abort_with(this, AbortReason::MissingOauthToken, "The oauth token is empty");
      std::optional<std::string_view> web_client_url;
      // Without an address from the page the check below fails and the connection is aborted, so
      // set_web_client_url has to be called before the token arrives.
      if (p.web_client_url) web_client_url = *p.web_client_url;
      if (!token_domain_matches(token->oauth_token.as_str(), web_client_url))
        return abort_with(this, AbortReason::GenericError, "Domains do not match");
      // Status handlers run before the token is stored. Code that needs the token should wait for
      // the notification of "oauth-token", not for this status.
      set_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_TOKEN_RECEIVED);
      p.oauth_token = std::move(token->oauth_token);
      Props::notify(this, kOauthToken);
      return {};
    }

    // Carries no record to read, so the message text is ignored and only the status is checked.
    case LauncherMessageType::RequestAuthBlobGenerationParams:
      if (p.status != MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED) return refuse();
      // With parameters at hand the status goes straight from AuthenticationSucceeded to
      // AuthBlobGenerationResponseSent. Otherwise the status set below makes
      // set_auth_blob_generation_params send them once the page provides them.
      if (p.auth_blob_generation_params) return send_auth_blob_generation_response();
      set_status(MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_PARAMS_REQUESTED);
      return {};

    case LauncherMessageType::AuthBlobResponse: {
      auto response = json::from_text<protocol::AuthBlobResponse>(message, kPlain);
      if (!response) return abort_unreadable(this, type, message, response.error());
      if (p.status != MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT) return refuse();
      if (response->auth_blob.empty()) return abort_with(this, AbortReason::MissingAuthBlob, "The auth blob is empty");
      // The signal takes a C string: a copy with its terminating NUL, held as secret text so
      // that it is wiped once the handlers have run.
      {
        const std::string_view text = response->auth_blob.as_str();
        SecretText blob;
        // Room for the NUL is reserved up front (a blob of 100 bytes needs 101), so adding it does
        // not have to move the secret to a larger buffer.
        blob.reserve(text.size() + 1);
        blob.append(text);
        blob.push_back('\0');
        // Emitted before the status and the property change: during the signal the status is still
        // AuthBlobGenerationResponseSent and auth_blob() does not yet return this blob, so
        // handlers must use their argument.
        emit_auth_blob_received(blob.as_str().data());
      }
      set_status(MIREL_LAUNCHER_STATUS_AUTH_BLOB_RECEIVED);
      p.auth_blob = std::move(response->auth_blob);
      Props::notify(this, kAuthBlob);
      return {};
    }

    // These types are not accepted from the launcher in any status. They are listed instead of
    // caught by a default, so a compiler that checks switches over enums can point out a new type
    // that has no case here.
    case LauncherMessageType::ConnectionRequest:
    case LauncherMessageType::ConnectionAbort:
    case LauncherMessageType::NotifyStreamingEvent:
    case LauncherMessageType::AuthenticationUri:
    case LauncherMessageType::AuthenticationSuccess:
    case LauncherMessageType::AuthenticationFailure:
    case LauncherMessageType::AuthBlobGenerationResponse:
      break;
  }
  // Also reached by a type value outside the enumerators, which matches no case above.
  return abort_with(this, AbortReason::InvalidMessage, "Unrecognized message");
}

GType mirel_launcher_channel_get_type() {
  // Static, so the id lasts between calls: GObject does not allow the same type name to be
  // registered twice.
  static glib::TypeId id;
  return id.get([] { return Def::register_type({"MirelLauncherChannel", G_TYPE_OBJECT, class_init}); });
}

}  // namespace corvanes::launcher
