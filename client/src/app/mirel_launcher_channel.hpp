#pragma once

// The channel to an outside launcher that drives the client in embedded mode over standard
// input and output (class "MirelLauncherChannel"). This is its type, properties, signal and
// the operations the application uses; the launcher protocol itself is read and answered by
// the channel's reader.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

#include "client/src/app/object_types.hpp"
#include "protocol/presentation_mode.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"

namespace corvanes::app {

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

  // A new channel reading `stream`: status none, no texts; nothing is read or written yet.
  static glib::Ref<MirelLauncherChannel> set_stdin_stream(glib::Ref<GInputStream> stream);

  // Starts the reader of the launcher's lines on the calling thread's main context and returns
  // at once; the reader holds the channel weakly.
  void start_stdin_reader();

  MirelLauncherStatus status() const;
  protocol::PresentationMode presentation_mode() const;
  std::optional<std::string> registration_code() const;
  glib::Ref<GInputStream> stdin_stream() const;

  // The channel's own status changes: an unchanged value does nothing; a new one is stored,
  // logged and announced by a notification of "status".
  void set_status(MirelLauncherStatus status);
  // Stores the registration code the launcher sent and notifies "registration-code".
  void set_registration_code(std::string_view code);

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

  // Emits "auth-blob-received" with the blob the launcher sent.
  void emit_auth_blob_received(const char* blob);
};

struct MirelLauncherChannelClass {
  GObjectClass parent_class;
};

GType mirel_launcher_channel_get_type();

}  // namespace corvanes::app
