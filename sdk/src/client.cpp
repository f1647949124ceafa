// The client: one connection to a server, with its channels.
#include <vyx/vyx.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

#include "internal.hpp"
#include "objects.hpp"
#include "records.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

struct _VyxClient {
  GObject parent_instance;
};

namespace {

enum {
  PROP_0,
  PROP_NAME,
  PROP_HOST,
  PROP_PORT,
  PROP_WEB_PORT,
  PROP_TRANSPORT_TYPE,
  PROP_PROXY,
  PROP_ENABLE_UNRELIABLE_INPUT,
  PROP_ENABLE_ENHANCED_AVSYNC,
  PROP_EXTENSIONS_LOAD_POLICY,
  PROP_LOG_QUIC_STATS_PERIOD_MS,
  PROP_CONNECTION_FAILURE_RETRY_ATTEMPTS,
  PROP_CONNECTION_BLOCK_RETRY_ATTEMPTS,
  PROP_WEB_URL_PATH,
  PROP_KQT_ALPN_VERSIONS,
  PROP_STATUS,
  PROP_DISCONNECTION_REASON,
  PROP_SESSION_ID,
  PROP_DOWNLOAD_FOLDER,
  PROP_SERVER_EXTENSION_DATA,
  N_PROPS
};

GParamSpec *pspecs[N_PROPS];

enum { SIGNAL_CUSTOM_CHANNEL_MESSAGE_RECEIVED, SIGNAL_IDLE_WARNING_NOTIFICATION, N_SIGNALS };

guint signals[N_SIGNALS];

template <typename T>
Ref<T> make_channel(GType type) {
  return Ref<T>::adopt(static_cast<T *>(g_object_new(type, nullptr)));
}

}  // namespace

struct VyxClientPrivate {
  PropertyBag props{pspecs, N_PROPS};
  Ref<VyxAudio> audio = make_channel<VyxAudio>(VYX_TYPE_AUDIO);
  Ref<VyxCollaboration> collaboration = make_channel<VyxCollaboration>(VYX_TYPE_COLLABORATION);
  Ref<VyxDisplay> display = make_channel<VyxDisplay>(VYX_TYPE_DISPLAY);
  Ref<VyxFilestorage> filestorage = make_channel<VyxFilestorage>(VYX_TYPE_FILESTORAGE);
  Ref<VyxKeyboard> keyboard = make_channel<VyxKeyboard>(VYX_TYPE_KEYBOARD);
  Ref<VyxNotificationStore> notification_store =
      make_channel<VyxNotificationStore>(VYX_TYPE_NOTIFICATION_STORE);
  Ref<VyxPointer> pointer = make_channel<VyxPointer>(VYX_TYPE_POINTER);
  Ref<VyxPrinter> printer = make_channel<VyxPrinter>(VYX_TYPE_PRINTER);
  Ref<VyxSmartcard> smartcard = make_channel<VyxSmartcard>(VYX_TYPE_SMARTCARD);
  Ref<VyxStats> stats = make_channel<VyxStats>(VYX_TYPE_STATS);
  Ref<VyxTimezone> timezone_channel = make_channel<VyxTimezone>(VYX_TYPE_TIMEZONE);
  Ref<VyxWebauthn> webauthn = make_channel<VyxWebauthn>(VYX_TYPE_WEBAUTHN);
  Ref<VyxWebcam> webcam = make_channel<VyxWebcam>(VYX_TYPE_WEBCAM);
  bool webauthn_available = true;
  // Channels whose getter answers NULL.
  std::set<std::string, std::less<>> missing_channels;
  std::optional<std::string> extension_data;
  VyxSoftwareInfo *server_info = nullptr;
  std::vector<VyxExtensionInfo *> extensions;
  HttpsStatus https;
  std::set<std::string, std::less<>> custom_channels;

  ~VyxClientPrivate() {
    wipe(extension_data);
    if (server_info) vyx_software_info_unref(server_info);
    for (auto *info : extensions) vyx_extension_info_unref(info);
  }
};

VYX_STANDIN_DEFINE_FINAL(VyxClient, vyx_client, G_TYPE_OBJECT)

static void vyx_client_class_init(VyxClientClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_client_finalize;
  object_class->get_property = bag_get_property<vyx_client_bag>;
  object_class->set_property = bag_set_property<vyx_client_bag>;

  pspecs[PROP_NAME] = g_param_spec_string("name", nullptr, nullptr, nullptr, kConstructOnly);
  pspecs[PROP_HOST] = g_param_spec_string("host", nullptr, nullptr, nullptr, kConstructOnly);
  pspecs[PROP_PORT] = g_param_spec_uint("port", nullptr, nullptr, 0, G_MAXUINT, 0, kConstructOnly);
  pspecs[PROP_WEB_PORT] =
      g_param_spec_uint("web-port", nullptr, nullptr, 0, G_MAXUINT, 0, kConstructOnly);
  pspecs[PROP_TRANSPORT_TYPE] =
      g_param_spec_enum("transport-type", nullptr, nullptr, VYX_TYPE_TRANSPORT_TYPE,
                        VYX_TRANSPORT_TYPE_WEBSOCKET, kConstructOnly);
  pspecs[PROP_PROXY] =
      g_param_spec_boxed("proxy", nullptr, nullptr, VYX_TYPE_PROXY, kConstructOnly);
  pspecs[PROP_ENABLE_UNRELIABLE_INPUT] = g_param_spec_boolean(
      "enable-unreliable-input", nullptr, nullptr, FALSE, kConstructOnly);
  pspecs[PROP_ENABLE_ENHANCED_AVSYNC] =
      g_param_spec_boolean("enable-enhanced-avsync", nullptr, nullptr, FALSE, kReadWrite);
  pspecs[PROP_EXTENSIONS_LOAD_POLICY] = g_param_spec_enum(
      "extensions-load-policy", nullptr, nullptr, VYX_TYPE_EXTENSIONS_MANAGER_LOAD_POLICY,
      VYX_EXTENSIONS_MANAGER_LOAD_POLICY_ONLY_SIGNED, kConstructOnly);
  pspecs[PROP_LOG_QUIC_STATS_PERIOD_MS] = g_param_spec_uint64(
      "log-quic-stats-period-ms", nullptr, nullptr, 0, G_MAXUINT64, 0, kConstructOnly);
  pspecs[PROP_CONNECTION_FAILURE_RETRY_ATTEMPTS] = g_param_spec_uint(
      "connection-failure-retry-attempts", nullptr, nullptr, 0, G_MAXUINT, 0, kConstructOnly);
  pspecs[PROP_CONNECTION_BLOCK_RETRY_ATTEMPTS] = g_param_spec_uint(
      "connection-block-retry-attempts", nullptr, nullptr, 0, G_MAXUINT, 0, kConstructOnly);
  pspecs[PROP_WEB_URL_PATH] =
      g_param_spec_string("web-url-path", nullptr, nullptr, nullptr, kConstructOnly);
  pspecs[PROP_KQT_ALPN_VERSIONS] =
      g_param_spec_string("kqt-alpn-versions", nullptr, nullptr, nullptr, kConstructOnly);
  pspecs[PROP_STATUS] = g_param_spec_int("status", nullptr, nullptr, G_MININT, G_MAXINT,
                                         VYX_CLIENT_STATUS_NONE, kReadOnly);
  pspecs[PROP_DISCONNECTION_REASON] =
      g_param_spec_int("disconnection-reason", nullptr, nullptr, G_MININT, G_MAXINT,
                       VYX_DISCONNECTION_REASON_NOT_DISCONNECTED, kReadOnly);
  pspecs[PROP_SESSION_ID] = g_param_spec_string("session-id", nullptr, nullptr, nullptr, kReadOnly);
  pspecs[PROP_DOWNLOAD_FOLDER] =
      g_param_spec_string("download-folder", nullptr, nullptr, nullptr, kReadOnly);
  pspecs[PROP_SERVER_EXTENSION_DATA] =
      g_param_spec_string("server-extension-data", nullptr, nullptr, nullptr, kReadOnly);
  g_object_class_install_properties(object_class, N_PROPS, pspecs);

  signals[SIGNAL_CUSTOM_CHANNEL_MESSAGE_RECEIVED] = g_signal_new(
      "custom-channel-message-received", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr,
      nullptr, nullptr, G_TYPE_NONE, 2, VYX_TYPE_CHANNEL_NAME, G_TYPE_BYTES);
  signals[SIGNAL_IDLE_WARNING_NOTIFICATION] =
      g_signal_new("idle-warning-notification", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                   nullptr, nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_DATE_TIME);
}

// ---- HTTPS status ---------------------------------------------------------------------------

namespace vyx::standin {

static_assert(sizeof(GTlsCertificateFlags) == sizeof(guint));

// The flags are copied as an integer: bits beyond the named ones are passed on unchanged.
static void write_flags(GTlsCertificateFlags *out, guint value) {
  std::memcpy(out, &value, sizeof value);
}

gboolean HttpsStatus::get(GTlsCertificate **certificate_out,
                          GTlsCertificateFlags *flags_out) const {
  if (certificate_out) *certificate_out = nullptr;
  if (flags_out) write_flags(flags_out, 0);
  if (!present) return FALSE;
  if (certificate_out && certificate) {
    *certificate_out = G_TLS_CERTIFICATE(g_object_ref(certificate.get()));
  }
  if (flags_out) write_flags(flags_out, flags);
  return TRUE;
}

void HttpsStatus::set(gboolean is_present, GTlsCertificate *cert, guint cert_flags) {
  present = is_present;
  certificate = is_present ? Ref<GTlsCertificate>::take(cert) : Ref<GTlsCertificate>();
  flags = is_present ? cert_flags : 0;
}

std::string describe_target(VyxSessionTarget *target) {
  return target ? vyx_session_target_get_session_id(target) : "";
}

}  // namespace vyx::standin

// ---- Operations -----------------------------------------------------------------------------

void vyx_client_connect_async(VyxClient *client, const char *gateway_token,
                              VyxSessionTarget *target, GCancellable *cancellable,
                              GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  Args args;
  args.secret("gateway_token", gateway_token)
      .pointer("target", target, describe_target(target))
      .boolean("cancellable", cancellable != nullptr);
  start("vyx_client_connect_async", reinterpret_cast<gpointer>(vyx_client_connect_async), client,
        cancellable, callback, user_data, args);
}

gboolean vyx_client_connect_finish(VyxClient *client, GAsyncResult *result, GError **error) {
  return finish_boolean(client, result, reinterpret_cast<gpointer>(vyx_client_connect_async),
                        error);
}

void vyx_client_probe_server_async(const char *host, guint16 port, VyxTransportType transport_type,
                                   guint32 timeout_ms, GCancellable *cancellable,
                                   GAsyncReadyCallback callback, gpointer user_data) {
  Args args;
  args.text("host", host)
      .unsigned_number("port", port)
      .number("transport_type", transport_type)
      .unsigned_number("timeout_ms", timeout_ms)
      .boolean("cancellable", cancellable != nullptr);
  start("vyx_client_probe_server_async",
        reinterpret_cast<gpointer>(vyx_client_probe_server_async), nullptr, cancellable, callback,
        user_data, args);
}

gboolean vyx_client_probe_server_finish(GAsyncResult *result, GError **error) {
  return finish_boolean(nullptr, result, reinterpret_cast<gpointer>(vyx_client_probe_server_async),
                        error);
}

void vyx_client_disconnect(VyxClient *client) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  Args args;
  record("vyx_client_disconnect", client, args);
}

// ---- State ----------------------------------------------------------------------------------

VyxClientStatus vyx_client_get_status(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), VYX_CLIENT_STATUS_NONE);
  return static_cast<VyxClientStatus>(vyx_client_priv(client)->props.get_int(PROP_STATUS));
}

VyxDisconnectionReason vyx_client_get_disconnection_reason(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), VYX_DISCONNECTION_REASON_NOT_DISCONNECTED);
  return static_cast<VyxDisconnectionReason>(
      vyx_client_priv(client)->props.get_int(PROP_DISCONNECTION_REASON));
}

VyxTransportType vyx_client_get_transport(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), VYX_TRANSPORT_TYPE_WEBSOCKET);
  return static_cast<VyxTransportType>(vyx_client_priv(client)->props.get_enum(PROP_TRANSPORT_TYPE));
}

char *vyx_client_get_host(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), nullptr);
  return g_strdup(vyx_client_priv(client)->props.get_string(PROP_HOST));
}

char *vyx_client_get_session_id(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), nullptr);
  return g_strdup(vyx_client_priv(client)->props.get_string(PROP_SESSION_ID));
}

char *vyx_client_get_download_folder(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), nullptr);
  const char *folder = vyx_client_priv(client)->props.get_string(PROP_DOWNLOAD_FOLDER);
  return folder ? g_strdup(folder) : dup(dir(Dir::Download));
}

char *vyx_client_get_server_extension_data(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), nullptr);
  return g_strdup(vyx_client_priv(client)->props.get_string(PROP_SERVER_EXTENSION_DATA));
}

guint vyx_client_get_port(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), 0);
  return vyx_client_priv(client)->props.get_uint(PROP_PORT);
}

guint vyx_client_get_web_port(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), 0);
  return vyx_client_priv(client)->props.get_uint(PROP_WEB_PORT);
}

void vyx_client_set_extension_data(VyxClient *client, const char *extension_data) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  Args args;
  args.secret("extension_data", extension_data);
  record("vyx_client_set_extension_data", client, args);
  auto *priv = vyx_client_priv(client);
  wipe(priv->extension_data);
  priv->extension_data = opt(extension_data);
}

VyxSoftwareInfo *vyx_client_get_server_info(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), nullptr);
  auto *info = vyx_client_priv(client)->server_info;
  return info ? software_info_copy(info) : nullptr;
}

VyxProxy *vyx_client_get_proxy(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), nullptr);
  auto *proxy = static_cast<VyxProxy *>(vyx_client_priv(client)->props.get_boxed(PROP_PROXY));
  return proxy ? vyx_proxy_ref(proxy)
               : vyx_proxy_new(VYX_PROXY_TYPE_NONE, nullptr, 0, nullptr, nullptr);
}

GPtrArray *vyx_client_get_extensions_info(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), nullptr);
  auto &extensions = vyx_client_priv(client)->extensions;
  GPtrArray *array = g_ptr_array_new_full(static_cast<guint>(extensions.size()),
                                          reinterpret_cast<GDestroyNotify>(vyx_extension_info_unref));
  for (auto *info : extensions) g_ptr_array_add(array, vyx_extension_info_ref(info));
  return array;
}

gboolean vyx_client_get_https_status(VyxClient *client, GTlsCertificate **certificate,
                                     GTlsCertificateFlags *flags) {
  if (certificate) *certificate = nullptr;
  if (flags) *flags = G_TLS_CERTIFICATE_NO_FLAGS;
  g_return_val_if_fail(VYX_IS_CLIENT(client), FALSE);
  return vyx_client_priv(client)->https.get(certificate, flags);
}

// ---- Custom channels and settings -----------------------------------------------------------

gboolean vyx_client_register_custom_channel(VyxClient *client, VyxChannelName *name,
                                            GError **error) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), FALSE);
  Args args;
  args.pointer("name", name, name ? vyx_channel_name_get_representation(name) : "");
  if (!record_fallible("vyx_client_register_custom_channel", client, args, error)) return FALSE;
  if (!name) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "No channel name");
    return FALSE;
  }
  vyx_client_priv(client)->custom_channels.insert(vyx_channel_name_get_representation(name));
  return TRUE;
}

gboolean vyx_client_send_custom_channel_message(VyxClient *client, VyxChannelName *name,
                                                GBytes *message, GError **error) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), FALSE);
  Args args;
  args.pointer("name", name, name ? vyx_channel_name_get_representation(name) : "")
      .bytes("message", message);
  if (!record_fallible("vyx_client_send_custom_channel_message", client, args, error)) {
    return FALSE;
  }
  if (!name || !message) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                        "A custom-channel message needs a channel and bytes");
    return FALSE;
  }
  const char *representation = vyx_channel_name_get_representation(name);
  if (!vyx_client_priv(client)->custom_channels.count(representation)) {
    g_set_error(error, VYX_PROTOCOL_ERROR, VYX_PROTOCOL_ERROR_CHANNEL_REFUSED,
                "Custom channel '%s' is not registered", representation);
    return FALSE;
  }
  return TRUE;
}

void vyx_client_reset_idle_timeout(VyxClient *client) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  Args args;
  record("vyx_client_reset_idle_timeout", client, args);
}

void vyx_client_set_enable_enhanced_avsync(VyxClient *client, gboolean enable) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  Args args;
  args.boolean("enable", enable);
  record("vyx_client_set_enable_enhanced_avsync", client, args);
  vyx_client_priv(client)->props.set_boolean(G_OBJECT(client), PROP_ENABLE_ENHANCED_AVSYNC,
                                             enable);
}

// ---- Channels -------------------------------------------------------------------------------

namespace {

// The names of vyx_standin_client_set_channel_missing: the channels that always exist.
constexpr const char *kChannelNames[] = {"audio",   "collaboration", "display", "filestorage",
                                         "keyboard", "notification_store", "pointer", "printer",
                                         "smartcard", "stats", "timezone", "webcam"};

}  // namespace

#define VYX_STANDIN_CHANNEL_GETTER(Type, name, member)                  \
  Type *vyx_client_get_##name(VyxClient *client) {                     \
    g_return_val_if_fail(VYX_IS_CLIENT(client), nullptr);              \
    auto *priv = vyx_client_priv(client);                               \
    if (priv->missing_channels.count(#name)) return nullptr;            \
    return priv->member.get();                                          \
  }

VYX_STANDIN_CHANNEL_GETTER(VyxAudio, audio, audio)
VYX_STANDIN_CHANNEL_GETTER(VyxCollaboration, collaboration, collaboration)
VYX_STANDIN_CHANNEL_GETTER(VyxDisplay, display, display)
VYX_STANDIN_CHANNEL_GETTER(VyxFilestorage, filestorage, filestorage)
VYX_STANDIN_CHANNEL_GETTER(VyxKeyboard, keyboard, keyboard)
VYX_STANDIN_CHANNEL_GETTER(VyxNotificationStore, notification_store, notification_store)
VYX_STANDIN_CHANNEL_GETTER(VyxPointer, pointer, pointer)
VYX_STANDIN_CHANNEL_GETTER(VyxPrinter, printer, printer)
VYX_STANDIN_CHANNEL_GETTER(VyxSmartcard, smartcard, smartcard)
VYX_STANDIN_CHANNEL_GETTER(VyxStats, stats, stats)
VYX_STANDIN_CHANNEL_GETTER(VyxTimezone, timezone, timezone_channel)
VYX_STANDIN_CHANNEL_GETTER(VyxWebcam, webcam, webcam)

VyxWebauthn *vyx_client_get_webauthn(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), nullptr);
  auto *priv = vyx_client_priv(client);
  return priv->webauthn_available ? priv->webauthn.get() : nullptr;
}

// ---- Certificates ---------------------------------------------------------------------------

char *vyx_certificate_fingerprint(GTlsCertificate *certificate, GError **error) {
  Args args;
  args.object("certificate", certificate);
  if (!record_fallible("vyx_certificate_fingerprint", nullptr, args, error)) return nullptr;
  if (!G_IS_TLS_CERTIFICATE(certificate)) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "No certificate");
    return nullptr;
  }
  GByteArray *der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (!der || der->len == 0) {
    if (der) g_byte_array_unref(der);
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                        "The certificate has no DER form");
    return nullptr;
  }
  GChecksum *checksum = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(checksum, der->data, der->len);
  guint8 digest[20];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  g_byte_array_unref(der);
  GString *text = g_string_sized_new(length * 3);
  for (gsize i = 0; i < length; ++i) {
    g_string_append_printf(text, i == 0 ? "%02X" : ":%02X", digest[i]);
  }
  return g_string_free(text, FALSE);
}

// ---- Control --------------------------------------------------------------------------------

void vyx_standin_set_https_status(gpointer object, gboolean present, GTlsCertificate *certificate,
                                  guint flags) {
  g_return_if_fail(!certificate || G_IS_TLS_CERTIFICATE(certificate));
  if (VYX_IS_CLIENT(object)) {
    vyx_client_priv(object)->https.set(present, certificate, flags);
  } else if (VYX_IS_AUTHENTICATOR(object)) {
    authenticator_https_status(VYX_AUTHENTICATOR(object)).set(present, certificate, flags);
  } else {
    g_critical("vyx_standin_set_https_status: not a client or an authenticator");
  }
}

void vyx_standin_client_set_server_info(VyxClient *client, VyxSoftwareInfo *info) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  auto *priv = vyx_client_priv(client);
  if (priv->server_info) vyx_software_info_unref(priv->server_info);
  priv->server_info = info ? software_info_copy(info) : nullptr;
}

void vyx_standin_client_set_extensions_info(VyxClient *client, VyxExtensionInfo *const *infos,
                                            guint n_infos) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  std::vector<VyxExtensionInfo *> next;
  for (guint i = 0; infos && i < n_infos; ++i) {
    if (infos[i]) next.push_back(vyx_extension_info_ref(infos[i]));
  }
  auto *priv = vyx_client_priv(client);
  next.swap(priv->extensions);
  for (auto *info : next) vyx_extension_info_unref(info);
}

void vyx_standin_client_set_webauthn_available(VyxClient *client, gboolean available) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  vyx_client_priv(client)->webauthn_available = available;
}

gboolean vyx_standin_client_set_channel_missing(VyxClient *client, const char *channel,
                                                gboolean missing) {
  g_return_val_if_fail(VYX_IS_CLIENT(client) && channel, FALSE);
  if (std::find_if(std::begin(kChannelNames), std::end(kChannelNames), [&](const char *name) {
        return g_strcmp0(name, channel) == 0;
      }) == std::end(kChannelNames))
    return FALSE;
  auto &missing_channels = vyx_client_priv(client)->missing_channels;
  if (missing) missing_channels.emplace(channel);
  else missing_channels.erase(channel);
  return TRUE;
}

gboolean vyx_standin_client_is_channel_registered(VyxClient *client, const char *name) {
  g_return_val_if_fail(VYX_IS_CLIENT(client) && name, FALSE);
  return vyx_client_priv(client)->custom_channels.count(name) > 0;
}
