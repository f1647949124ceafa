#pragma once

// The channel to an outside launcher that drives the client in embedded mode over standard
// input and output (class "MirelLauncherChannel"): the protocol status and its state machine,
// the values the launcher hands over, and the senders with which the page actions and the main
// window write their own messages. Each message travels as one line "launcher-process-msg:"
// followed by the compact JSON of its envelope; the lines are read by the channel's reader
// (client/src/launcher/launcher_stdin_reader.cpp).
//
// Everything here runs on the main thread.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/src/config/object_types.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"
#include "protocol/launcher_protocol.hpp"
#include "protocol/presentation_mode.hpp"

namespace corvanes::launcher {

// What the page's stream context gives for the blob the launcher is to generate; sent to the
// launcher in its AuthBlobGenerationResponse.
struct AuthBlobGenerationParams {
  std::string modulus;
  std::string exponent;
  std::string domain_name;
  std::uint64_t expiry_time = 0;
};

// Why the reader of the launcher's lines stopped for good: the launcher closed its end of the
// input, or the reading failed (a read error, a line the client could not answer, or a
// ConnectionRequest that could not be written).
enum class ReaderEnd { input_ended, failed };

// The status's display name for log lines and error texts ("AuthenticationRequested").
std::string_view launcher_status_display_name(MirelLauncherStatus status);

struct MirelLauncherChannel {
  GObject parent_instance;

  // Property ids, in installation order.
  enum Property : guint {
    kStdinStream = 1,
    kStatus,
    kPresentationMode,
    kRegistrationCode,
    kOauthToken,
    kAuthBlob,
  };

  // A new channel on the launcher's `stream` (the command line's standard input): status none,
  // no texts; nothing is read or written yet.
  static glib::Ref<MirelLauncherChannel> create_for_stream(glib::Ref<GInputStream> stream);

  // Starts the reader of the launcher's lines on the calling thread's main context and returns
  // at once; the reader holds the channel weakly. It sends the ConnectionRequest first.
  void start_stdin_reader();
  // `handler(ReaderEnd)` runs once when the reader stops for good on its own: at the end of
  // the launcher's input or after a failure (not when the channel goes away). Set it before the
  // reader starts.
  void set_reader_finished_handler(std::function<void(ReaderEnd)> handler);

  // Where the lines go: standard output unless replaced (by tests, with any stream).
  void set_output_stream(glib::Ref<GOutputStream> stream);

  MirelLauncherStatus status() const;
  protocol::PresentationMode presentation_mode() const;
  std::optional<std::string> registration_code() const;
  std::optional<SecretText> oauth_token() const;
  std::optional<SecretText> auth_blob() const;
  glib::Ref<GInputStream> stdin_stream() const;

  // The channel's own status changes: an unchanged value does nothing; a new one is stored,
  // logged and announced by a notification of "status".
  void set_status(MirelLauncherStatus status);
  // Stores the registration code the launcher sent and notifies "registration-code".
  void set_registration_code(std::string_view code);

  // --- senders -----------------------------------------------------------------------------
  // Writes one line: the prefix, the envelope {"message_type", "message": `message`} and a
  // line feed, in one write. A launcher that went away gives an error, never a signal.
  Result<void> send_message(protocol::LauncherMessageType type, std::string_view message);
  // ConnectionRequest with the highest protocol version this client speaks (1.0).
  Result<void> send_connection_request();
  Result<void> send_connection_abort(protocol::AbortReason reason);
  // AuthenticationUri; once written the status is AuthenticationUriSent.
  Result<void> send_authentication_uri(std::string_view uri);
  // AuthBlobGenerationResponse with the stored parameters; once written the status is
  // AuthBlobGenerationResponseSent. An error when no parameters are stored.
  Result<void> send_auth_blob_generation_response();
  // The page's web-client address, for the domain check of the launcher's token.
  void set_web_client_url(std::string_view url);
  // The page's sign-in address; sent at once when the launcher already asked for it.
  void set_authentication_uri(std::string_view uri);
  // The blob parameters of the stream context; sent at once when the launcher already asked.
  void set_auth_blob_generation_params(AuthBlobGenerationParams params);
  // NotifyStreamingEvent, refused before the connection is confirmed and in error.
  Result<void> notify_streaming_event(protocol::StreamingEvent event);
  // The page's sign-in outcome: the status becomes AuthenticationSucceeded or
  // AuthenticationFailed and AuthenticationSuccess or AuthenticationFailure is written.
  // Refused in error.
  Result<void> send_authentication_result(bool success);
  // ConnectionAbort "EndpointUnavailable"; once written the status is Error.
  Result<void> abort_endpoint_unavailable();

  // --- incoming ------------------------------------------------------------------------------
  // One launcher message, checked against the status: answered, stored, or aborted. An error
  // ends the conversation (the reader stops).
  Result<void> handle_message(const protocol::LauncherInterface& envelope);

  // `handler(MirelLauncherChannel*)` after each change notification of "registration-code" or
  // "status", for as long as `receiver` lives.
  template <class Receiver, class Handler>
  gulong connect_registration_code_notify(const Receiver& receiver, Handler handler) {
    return glib::connect(this, "notify::registration-code", receiver,
                         [handler](MirelLauncherChannel* channel, GParamSpec*) { handler(channel); });
  }
  template <class Receiver, class Handler>
  gulong connect_status_notify(const Receiver& receiver, Handler handler) {
    return glib::connect(this, "notify::status", receiver,
                         [handler](MirelLauncherChannel* channel, GParamSpec*) { handler(channel); });
  }
  // `handler(const char* blob)` for each accepted AuthBlobResponse, for as long as `receiver`
  // lives.
  template <class Receiver, class Handler>
  gulong connect_auth_blob_received(const Receiver& receiver, Handler handler) {
    return glib::connect(this, "auth-blob-received", receiver, [handler](const char* blob) { handler(blob); });
  }

  // Emits "auth-blob-received" with the blob the launcher sent.
  void emit_auth_blob_received(const char* blob);
};

struct MirelLauncherChannelClass {
  GObjectClass parent_class;
};

GType mirel_launcher_channel_get_type();

}  // namespace corvanes::launcher
