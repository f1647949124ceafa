/*
 * Keeps what is known about one launcher in a GObject's private record and announces changes to
 * connected handlers. The static set_stdin_stream builds the object, passing the stream in as a
 * property; the const getters read the record. Both set_status and set_registration_code store
 * first and notify second, so a handler that reads the channel back sees the new value. The blob
 * given to emit_auth_blob_received goes straight to signal handlers and is not stored here.
 */
#include "client/src/app/mirel_launcher_channel.hpp"

#include "client/src/logging/log.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/signals.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"

namespace corvanes::app {
namespace {

constexpr auto kLog = logging::LogTarget::client("client::launcher_channel");

// The optionals start empty, which keeps "no value yet" apart from an empty text.
struct ChannelPrivate {
  glib::Ref<GInputStream> stdin_stream;
  MirelLauncherStatus status = MIREL_LAUNCHER_STATUS_NONE;
  protocol::PresentationMode presentation_mode = protocol::PresentationMode::Normal;
  std::optional<std::string> registration_code;
  std::optional<std::string> oauth_token;
  std::optional<std::string> auth_blob;
};

using Def = glib::ClassDef<MirelLauncherChannel, MirelLauncherChannelClass, ChannelPrivate>;
using Props = glib::Properties<MirelLauncherChannel>;
using glib::Param;

// One signal object serves every channel; class_init declares it, so it is ready before an
// instance can emit.
glib::Signal<const char*> auth_blob_received;

ChannelPrivate& priv(const MirelLauncherChannel* self) { return Def::priv(self); }

void class_init(MirelLauncherChannelClass* klass) {
  // Entries must stay in the order of the Property enum, because notifications name a property by
  // that number: kStatus is 2 and so has to be the second entry. Only "stdin-stream" can be
  // written from outside; the others have no setter.
  Props::install(klass, {
      {glib::object_param("stdin-stream", G_TYPE_INPUT_STREAM, Param::read_write),
       [](MirelLauncherChannel* self, GValue* v) { glib::set_value(v, priv(self).stdin_stream); },
       [](MirelLauncherChannel* self, const GValue* v) {
         priv(self).stdin_stream = glib::value_object<GInputStream>(v);
       }},
      {glib::enum_param("status", mirel_launcher_status_get_type(), MIREL_LAUNCHER_STATUS_NONE,
                        Param::readable | Param::explicit_notify),
       [](MirelLauncherChannel* self, GValue* v) { g_value_set_enum(v, priv(self).status); }},
      {glib::enum_param("presentation-mode", presentation_mode_get_type(),
                        static_cast<gint>(protocol::PresentationMode::Normal), Param::readable),
       [](MirelLauncherChannel* self, GValue* v) {
         // A GValue holds enums as plain integers, and a scoped enum does not convert by itself.
         g_value_set_enum(v, static_cast<gint>(priv(self).presentation_mode));
       }},
      {glib::string_param("registration-code", nullptr, Param::readable),
       [](MirelLauncherChannel* self, GValue* v) { glib::set_value(v, priv(self).registration_code); }},
      {glib::string_param("oauth-token", nullptr, Param::readable),
       [](MirelLauncherChannel* self, GValue* v) { glib::set_value(v, priv(self).oauth_token); }},
      {glib::string_param("auth-blob", nullptr, Param::readable),
       [](MirelLauncherChannel* self, GValue* v) { glib::set_value(v, priv(self).auth_blob); }},
  });
  auth_blob_received.declare(G_TYPE_FROM_CLASS(klass), "auth-blob-received");
}

const char* status_nick(MirelLauncherStatus status) {
  GEnumClass* klass = G_ENUM_CLASS(g_type_class_peek(mirel_launcher_status_get_type()));
  // Peeking takes no reference and gives null while the enum class is not loaded; that case and a
  // number outside the enum both end as "unknown".
  GEnumValue* value = klass ? g_enum_get_value(klass, status) : nullptr;
  return value ? value->value_nick : "unknown";
}

}  // namespace

// Despite its name this changes no existing channel: each call returns a new one.
glib::Ref<MirelLauncherChannel> MirelLauncherChannel::set_stdin_stream(glib::Ref<GInputStream> stream) {
  return glib::new_object<MirelLauncherChannel>(mirel_launcher_channel_get_type(), "stdin-stream", stream.get());
}

void MirelLauncherChannel::start_stdin_reader() {
  // The launcher protocol's reader is not part of this build yet: the channel stays in status
  // none and the application keeps waiting for the launcher's authentication request.
}

MirelLauncherStatus MirelLauncherChannel::status() const { return priv(this).status; }

protocol::PresentationMode MirelLauncherChannel::presentation_mode() const { return priv(this).presentation_mode; }

std::optional<std::string> MirelLauncherChannel::registration_code() const { return priv(this).registration_code; }

glib::Ref<GInputStream> MirelLauncherChannel::stdin_stream() const { return priv(this).stdin_stream; }

void MirelLauncherChannel::set_status(MirelLauncherStatus status) {
  ChannelPrivate& p = priv(this);
  // Setting the same status twice logs and notifies once, so handlers run on real changes only.
  if (p.status == status) return;
  p.status = status;
  log::info(kLog, "Status changed to {}", status_nick(status));
  Props::notify(this, kStatus);
}

// Unlike set_status this does not compare with the old value, so a repeated code notifies again.
void MirelLauncherChannel::set_registration_code(std::string_view code) {
  priv(this).registration_code = std::string(code);
  Props::notify(this, kRegistrationCode);
}

void MirelLauncherChannel::emit_auth_blob_received(const char* blob) { auth_blob_received.emit(this, blob); }

GType mirel_launcher_channel_get_type() {
  static glib::TypeId id;
  return id.get([] { return Def::register_type({"MirelLauncherChannel", G_TYPE_OBJECT, class_init}); });
}

}  // namespace corvanes::app
