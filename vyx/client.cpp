/*
 * Wraps one SDK client from its construction through connecting to the use of its channels.
 * Connecting and probing share one path: start_async launches the SDK call, and a finish function
 * turns its GError into a Result. The future forms run the callback forms later, so they own
 * copies of their arguments. Getters turn raw SDK values into wrapper types, reading a NULL object
 * or text as absent. The channel getters instead treat a missing channel as fatal, except for
 * webauthn.
 */
#include "vyx/client.hpp"

#include <string>

#include "common/glib/unique.hpp"

namespace vyx {
namespace {

// A channel that the client always has.
template <class W>
W always_present(typename W::c_type* channel, std::string_view what) {
  // The text in what completes the failure message: "audio" gives "The SDK client has no audio
  // channel". The message is put together on every call, before the channel is checked.
  return detail::required_object<W>(channel, std::string("The SDK client has no ").append(what).append(" channel"));
}

// The outcome is read from error alone, so error has to start as NULL: GLib sets it only on
// failure.
Result<void> finish_client_connect(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  vyx_client_connect_finish(VYX_CLIENT(source), result, &error);
  return detail::void_result(error);
}

// The source goes unused because a probe belongs to no client; the result alone identifies the
// operation.
Result<void> finish_probe_server(GObject*, GAsyncResult* result) {
  GError* error = nullptr;
  vyx_client_probe_server_finish(result, &error);
  return detail::void_result(error);
}

}  // namespace

ClientBuilder Client::builder() { return ClientBuilder(); }

// The cast to VyxClient holds because the ClientBuilder constructor gave the ObjectBuilder the
// type from vyx_client_get_type.
Client ClientBuilder::build() {
  auto object = builder_.build();
  return Client(std::move(object).cast<VyxClient>());
}

void Client::connect(OptionalText gateway_token, const SessionTarget& target, GCancellable* cancellable,
                     Callback<void> callback) const {
  // The lambda captures by reference, so it has to run before connect returns. Only the callback
  // is moved along to wait for completion.
  detail::start_async<void>(std::move(callback), &finish_client_connect, [&](GAsyncReadyCallback done, gpointer data) {
    // This copy of the token lasts until the async call has been issued, not until the connection
    // is made.
    detail::SecretCText c_token(gateway_token);
    vyx_client_connect_async(raw(), c_token.get(), target.raw(), cancellable, done, data);
  });
}

Future<void> Client::connect_future(OptionalText gateway_token, SessionTarget target) const {
  // The closure can run after this function has returned, so it owns what it needs: a copy of the
  // wrapper for the client, the token inside a KeptSecret, and the moved target.
  return detail::start_future<void>([self = *this, gateway_token = detail::KeptSecret(gateway_token),
                                     target = std::move(target)](GCancellable* cancellable, Callback<void> done) {
    self.connect(gateway_token.view(), target, cancellable, std::move(done));
  });
}

void Client::probe_server(std::string_view host, std::uint16_t port, TransportType transport_type,
                          std::uint32_t timeout_ms, GCancellable* cancellable, Callback<void> callback) {
  detail::start_async<void>(std::move(callback), &finish_probe_server, [&](GAsyncReadyCallback done, gpointer data) {
    detail::CText c_host(host);
    vyx_client_probe_server_async(c_host.get(), port, transport_type.raw(), timeout_ms, cancellable, done, data);
  });
}

Future<void> Client::probe_server_future(std::string_view host, std::uint16_t port, TransportType transport_type,
                                         std::uint32_t timeout_ms) {
  // The host becomes a std::string because a captured string_view could dangle by the time the
  // closure runs; the other arguments are plain values.
  return detail::start_future<void>(
      [host = std::string(host), port, transport_type, timeout_ms](GCancellable* cancellable, Callback<void> done) {
        probe_server(host, port, transport_type, timeout_ms, cancellable, std::move(done));
      });
}

void Client::disconnect() const { vyx_client_disconnect(raw()); }

ClientStatus Client::status() const {
  return ClientStatus::from_raw(static_cast<std::int32_t>(vyx_client_get_status(raw())));
}

DisconnectionReason Client::disconnection_reason() const {
  return DisconnectionReason::from_raw(static_cast<std::int32_t>(vyx_client_get_disconnection_reason(raw())));
}

TransportType Client::transport() const {
  return TransportType::from_raw(static_cast<std::int32_t>(vyx_client_get_transport(raw())));
}

std::optional<HttpsStatus> Client::https_status() const {
  return detail::read_https_status(&vyx_client_get_https_status, raw());
}

std::optional<std::string> Client::host() const { return detail::take_text(vyx_client_get_host(raw())); }

std::uint32_t Client::port() const { return vyx_client_get_port(raw()); }

std::uint32_t Client::web_port() const { return vyx_client_get_web_port(raw()); }

std::optional<Proxy> Client::proxy() const {
  VyxProxy* proxy = vyx_client_get_proxy(raw());
  if (!proxy) return std::nullopt;
  // adopt takes over the reference the getter returned, whereas retain in extensions_info adds
  // one. Mixing them up would leak a reference or drop one too many.
  return Proxy::adopt(proxy);
}

std::optional<std::string> Client::session_id() const { return detail::take_text(vyx_client_get_session_id(raw())); }

std::optional<std::string> Client::download_folder() const {
  return detail::take_text(vyx_client_get_download_folder(raw()));
}

std::optional<corvanes::SecretText> Client::server_extension_data() const {
  return detail::take_secret(vyx_client_get_server_extension_data(raw()));
}

void Client::set_extension_data(OptionalText extension_data) const {
  // Extension data is handled as a secret in both directions: SecretCText here, SecretText when
  // the server's data is read.
  detail::SecretCText c_data(extension_data);
  vyx_client_set_extension_data(raw(), c_data.get());
}

std::optional<SoftwareInfo> Client::server_info() const {
  VyxSoftwareInfo* info = vyx_client_get_server_info(raw());
  if (!info) return std::nullopt;
  return SoftwareInfo::adopt(info);
}

std::vector<ExtensionInfo> Client::extensions_info() const {
  // The array is ours; its elements are the SDK's, so each gets a reference of its own.
  corvanes::glib::Unique<GPtrArray> array(vyx_client_get_extensions_info(raw()));
  std::vector<ExtensionInfo> infos;
  // A NULL array gives an empty list, so callers cannot tell it from a server without extensions.
  if (!array) return infos;
  infos.reserve(array->len);
  for (guint i = 0; i < array->len; ++i) {
    auto* info = static_cast<VyxExtensionInfo*>(g_ptr_array_index(array.get(), i));
    // NULL elements are skipped, so the list can be shorter than the array: three elements with
    // one NULL give two infos.
    if (info) infos.push_back(ExtensionInfo::retain(info));
  }
  return infos;
}

// The returned boolean decides success, and error is looked at only after FALSE. A failure that
// sets no error gets one made here, so it cannot pass for success and take_error is not handed
// NULL.
Result<void> Client::register_custom_channel(const ChannelName& name) const {
  GError* error = nullptr;
  if (vyx_client_register_custom_channel(raw(), name.raw(), &error)) return Result<void>();
  if (error) return detail::take_error(error);
  return Error(G_IO_ERROR, G_IO_ERROR_FAILED, "vyx_client_register_custom_channel failed without an error");
}

// Follows the same three outcomes as register_custom_channel: success, the SDK's own error, or a
// substitute error when the SDK gives none.
Result<void> Client::send_custom_channel_message(const ChannelName& name, GBytes* message) const {
  GError* error = nullptr;
  if (vyx_client_send_custom_channel_message(raw(), name.raw(), message, &error)) return Result<void>();
  if (error) return detail::take_error(error);
  return Error(G_IO_ERROR, G_IO_ERROR_FAILED, "vyx_client_send_custom_channel_message failed without an error");
}

void Client::reset_idle_timeout() const { vyx_client_reset_idle_timeout(raw()); }

void Client::set_enable_enhanced_avsync(bool enable) const {
  vyx_client_set_enable_enhanced_avsync(raw(), enable ? TRUE : FALSE);
}

Result<std::string> certificate_fingerprint(GTlsCertificate* certificate) {
  GError* error = nullptr;
  char* fingerprint = vyx_certificate_fingerprint(certificate, &error);
  // The error is tested before the string, so a fingerprint that arrives together with an error is
  // discarded. It is freed here because take_text, which otherwise takes it over, is not reached;
  // g_free accepts NULL.
  if (error) {
    g_free(fingerprint);
    return detail::take_error(error);
  }
  auto text = detail::take_text(fingerprint);
  // Neither a string nor an error would leave nothing to return, so this case becomes an error too
  // and the dereference below always has a value.
  if (!text)
    return Error(G_IO_ERROR, G_IO_ERROR_FAILED, "vyx_certificate_fingerprint gave neither a value nor an error");
  return Result<std::string>(std::move(*text));
}

Audio Client::audio() const { return always_present<Audio>(vyx_client_get_audio(raw()), "audio"); }
Collaboration Client::collaboration() const {
  return always_present<Collaboration>(vyx_client_get_collaboration(raw()), "collaboration");
}
Display Client::display() const { return always_present<Display>(vyx_client_get_display(raw()), "display"); }
Filestorage Client::filestorage() const {
  return always_present<Filestorage>(vyx_client_get_filestorage(raw()), "file storage");
}
Keyboard Client::keyboard() const { return always_present<Keyboard>(vyx_client_get_keyboard(raw()), "keyboard"); }
NotificationStore Client::notification_store() const {
  return always_present<NotificationStore>(vyx_client_get_notification_store(raw()), "notification store");
}
Pointer Client::pointer() const { return always_present<Pointer>(vyx_client_get_pointer(raw()), "pointer"); }
Printer Client::printer() const { return always_present<Printer>(vyx_client_get_printer(raw()), "printer"); }
Smartcard Client::smartcard() const { return always_present<Smartcard>(vyx_client_get_smartcard(raw()), "smart card"); }
Stats Client::stats() const { return always_present<Stats>(vyx_client_get_stats(raw()), "statistics"); }
Timezone Client::timezone() const { return always_present<Timezone>(vyx_client_get_timezone(raw()), "time zone"); }
Webcam Client::webcam() const { return always_present<Webcam>(vyx_client_get_webcam(raw()), "webcam"); }
// The one channel that may be missing: NULL is an ordinary answer here, so it goes through
// borrowed_object and not always_present.
std::optional<Webauthn> Client::webauthn() const {
  return detail::borrowed_object<Webauthn>(vyx_client_get_webauthn(raw()));
}

}  // namespace vyx
