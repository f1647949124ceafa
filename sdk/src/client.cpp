// The client: one connection to a server, with its channels.
#include <vyx/vyx.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "internal.hpp"
#include "objects.hpp"
#include "records.hpp"
#include "scenario.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// The instance struct holds just the parent object. The state of a client lives in
// VyxClientPrivate, reached through vyx_client_priv.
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

// Indexed by the PROP_ values. Entry 0 stays null because GObject reserves property id 0, so a new
// property needs both an enum value and a spec in vyx_client_class_init.
GParamSpec *pspecs[N_PROPS];

enum { SIGNAL_CUSTOM_CHANNEL_MESSAGE_RECEIVED, SIGNAL_IDLE_WARNING_NOTIFICATION, N_SIGNALS };

guint signals[N_SIGNALS];

// g_object_new hands its caller a reference, so the result is adopted rather than taken, and the
// channel is released together with the Ref that holds it.
template <typename T>
Ref<T> make_channel(GType type) {
  return Ref<T>::adopt(static_cast<T *>(g_object_new(type, nullptr)));
}

}  // namespace

// Members are initialised in the order of declaration, so each client builds its property bag
// first and then its own set of channels. The channels therefore exist before any connection does,
// and a getter that answers null hides a channel without destroying it.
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
  // An owned copy, or null until one is set. Callers of vyx_client_get_server_info get a further
  // copy and not this pointer.
  VyxSoftwareInfo *server_info = nullptr;
  std::vector<VyxExtensionInfo *> extensions;
  HttpsStatus https;
  // Names registered by the application. Sending looks here, while refused_channels is consulted
  // at registration only.
  std::set<std::string, std::less<>> custom_channels;
  // Engine state: whether a connect has succeeded (the next one is a reconnection), the
  // server's extension data given once connected, the custom channels the server refuses, the
  // echo of custom-channel messages, and the armed idle deadline.
  bool was_connected = false;
  std::optional<std::string> extension_data_on_connect;
  std::set<std::string, std::less<>> refused_channels;
  bool echo = false;
  // Tells a current idle phase from a stale one. Each phase remembers the value it started with
  // and does nothing if the value has moved on: a phase started at 1 is ignored once a new arming
  // has made it 2. Arming, losing the connection and disconnecting all raise it.
  guint64 idle_generation = 0;
  bool idle_armed = false;
  bool idle_warned = false;
  // The durations of the last arming, kept so that a reset can start the same period again.
  guint idle_warning_ms = 0;
  guint idle_timeout_ms = 0;

  // The software info and the extension infos are raw pointers that own a reference each, so they
  // are released by hand. The channels need nothing here, since their Ref members let go of them.
  ~VyxClientPrivate() {
    wipe(extension_data_on_connect);
    wipe(extension_data);
    if (server_info) vyx_software_info_unref(server_info);
    for (auto *info : extensions) vyx_extension_info_unref(info);
  }
};

VYX_STANDIN_DEFINE_FINAL(VyxClient, vyx_client, G_TYPE_OBJECT)

namespace vyx::standin {

std::string describe_proxy(VyxProxy *proxy) {
  if (!proxy) return "";
  OwnedChars uri(vyx_proxy_get_uri(proxy));
  return std::to_string(vyx_proxy_get_proxy_type(proxy)) + " " + (uri ? uri.get() : "");
}

}  // namespace vyx::standin

// The channels that follow the client's status hear of every status it takes, set by the
// engines or by a script (a class handler of "notify", so no handler shows on the client).
static void vyx_client_notify(GObject *object, GParamSpec *pspec) {
  // The file storage channel hears of the status here and not in set_status. The value is read
  // back from the property bag, so the bag has to hold the new status by the time it notifies.
  if (pspec == pspecs[PROP_STATUS]) {
    auto *priv = vyx_client_priv(object);
    filestorage_follow_client_status(priv->filestorage.get(), priv->props.get_int(PROP_STATUS));
  }
  // A parent class may leave this slot empty, so it is checked before the call is passed on.
  if (G_OBJECT_CLASS(vyx_client_parent_class)->notify) {
    G_OBJECT_CLASS(vyx_client_parent_class)->notify(object, pspec);
  }
}

// Every client is logged with the values it was constructed with.
static void vyx_client_constructed(GObject *object) {
  // The parent runs first. GObject has applied the construct-only properties by the time
  // constructed is called, so the values logged below are the final ones.
  G_OBJECT_CLASS(vyx_client_parent_class)->constructed(object);
  filestorage_await_session(vyx_client_priv(object)->filestorage.get());
  auto &props = vyx_client_priv(object)->props;
  auto *proxy = static_cast<VyxProxy *>(props.get_boxed(PROP_PROXY));
  Args args;
  args.text("name", props.get_string(PROP_NAME))
      .text("host", props.get_string(PROP_HOST))
      .unsigned_number("port", props.get_uint(PROP_PORT))
      .unsigned_number("web-port", props.get_uint(PROP_WEB_PORT))
      .number("transport-type", props.get_enum(PROP_TRANSPORT_TYPE))
      .pointer("proxy", proxy, describe_proxy(proxy))
      .boolean("enable-unreliable-input", props.get_boolean(PROP_ENABLE_UNRELIABLE_INPUT))
      .boolean("enable-enhanced-avsync", props.get_boolean(PROP_ENABLE_ENHANCED_AVSYNC))
      .number("extensions-load-policy", props.get_enum(PROP_EXTENSIONS_LOAD_POLICY))
      .unsigned_number("log-quic-stats-period-ms", props.get_uint64(PROP_LOG_QUIC_STATS_PERIOD_MS))
      .unsigned_number("connection-failure-retry-attempts",
                       props.get_uint(PROP_CONNECTION_FAILURE_RETRY_ATTEMPTS))
      .unsigned_number("connection-block-retry-attempts",
                       props.get_uint(PROP_CONNECTION_BLOCK_RETRY_ATTEMPTS))
      .text("web-url-path", props.get_string(PROP_WEB_URL_PATH))
      .text("kqt-alpn-versions", props.get_string(PROP_KQT_ALPN_VERSIONS));
  record("vyx_client_constructed", object, args);
}

// Runs once, before the first instance is made. That order matters because each client's property
// bag is built over the pspecs array filled here.
static void vyx_client_class_init(VyxClientClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_client_finalize;
  object_class->constructed = vyx_client_constructed;
  object_class->notify = vyx_client_notify;
  object_class->get_property = bag_get_property<vyx_client_bag>;
  object_class->set_property = bag_set_property<vyx_client_bag>;

  // The three null arguments are the nick, the blurb and the default value. An unset name or host
  // is therefore null and not an empty string, and readers have to allow for that.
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
  pspecs[PROP_ENABLE_UNRELIABLE_INPUT] =
      g_param_spec_boolean("enable-unreliable-input", nullptr, nullptr, FALSE, kConstructOnly);
  // The one property that can be written after construction, which
  // vyx_client_set_enable_enhanced_avsync does.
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
  // A plain integer over the full range and not an enum, so a status or reason without a named
  // value can still be stored and notified. It is read-only from outside and changes through the
  // property bag.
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
  // Registers entries 1 to N_PROPS - 1 and skips entry 0. Every entry has to be filled before this
  // call.
  g_object_class_install_properties(object_class, N_PROPS, pspecs);

  // The arguments are the channel name and the message bytes. The echo source is what emits it.
  signals[SIGNAL_CUSTOM_CHANNEL_MESSAGE_RECEIVED] = g_signal_new(
      "custom-channel-message-received", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr,
      nullptr, nullptr, G_TYPE_NONE, 2, VYX_TYPE_CHANNEL_NAME, G_TYPE_BYTES);
  // The argument is the UTC time at which the session will end, or null when a warning already
  // shown is withdrawn. Handlers have to accept both.
  signals[SIGNAL_IDLE_WARNING_NOTIFICATION] =
      g_signal_new("idle-warning-notification", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                   nullptr, nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_DATE_TIME);
}

// ---- HTTPS status ---------------------------------------------------------------------------

namespace vyx::standin {

// write_flags copies the bytes of a guint over the enum, which is valid only while both have the
// same size.
static_assert(sizeof(GTlsCertificateFlags) == sizeof(guint));

// The flags are copied as an integer: bits beyond the named ones are passed on unchanged.
static void write_flags(GTlsCertificateFlags *out, guint value) {
  std::memcpy(out, &value, sizeof value);
}

// Both outputs are cleared before anything else, so a caller that ignores a FALSE result finds
// null and 0 and not leftovers. Either output may be null. A certificate handed out carries a new
// reference that the caller must release.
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

// An absent status discards the certificate and flags given with it: set(FALSE, cert, 8) stores no
// certificate and 0. Data from an earlier present status cannot linger either.
void HttpsStatus::set(gboolean is_present, GTlsCertificate *cert, guint cert_flags) {
  present = is_present;
  certificate = is_present ? Ref<GTlsCertificate>::take(cert) : Ref<GTlsCertificate>();
  flags = is_present ? cert_flags : 0;
}

// No target gives an empty text. A successful connect also publishes this result as the
// "session-id" property, so it is more than a log text.
std::string describe_target(VyxSessionTarget *target) {
  return target ? vyx_session_target_get_session_id(target) : "";
}

}  // namespace vyx::standin

// ---- Reachability table ---------------------------------------------------------------------

namespace {

// Holds only the endpoints that fail. A pair of host and port without an entry counts as
// reachable, and hosts are compared as exact text, so two spellings of one host are two entries.
struct Reachability {
  std::mutex mutex;
  std::map<std::pair<std::string, guint>, gint> outcomes;
};

// Allocated on first use and never freed, so the table stays usable for code that still runs while
// the process shuts down.
Reachability &reachability() {
  static auto *table = new Reachability();
  return *table;
}

// The connection error of an unreachable host and port, absent when it answers.
std::optional<Failure> endpoint_failure(const std::string &host, guint port, guint timeout_ms) {
  // The code is copied out inside the inner block, so the lock covers the lookup alone and not the
  // building of the messages.
  gint code;
  {
    auto &table = reachability();
    std::lock_guard lock(table.mutex);
    auto it = table.outcomes.find({host, port});
    if (it == table.outcomes.end()) return std::nullopt;
    code = it->second;
  }
  Failure failure;
  failure.domain = VYX_CONNECTION_ERROR;
  failure.code = code;
  const std::string where = host + ":" + std::to_string(port);
  switch (code) {
    case VYX_CONNECTION_ERROR_HOST_NOT_FOUND:
      failure.message = "Could not resolve host " + host;
      break;
    case VYX_CONNECTION_ERROR_REFUSED:
      failure.message = "Connection refused by " + where;
      break;
    // The one case that takes time: with timeout_ms 3000 the failure carries a delay of 3000 ms.
    // Callers that pass 0 get the same error without a wait.
    case VYX_CONNECTION_ERROR_TIMED_OUT:
      failure.message = "Timed out connecting to " + where;
      failure.delay_ms = timeout_ms;
      break;
    case VYX_CONNECTION_ERROR_CERTIFICATE:
      failure.message = "The certificate of " + where + " is not trusted";
      break;
    case VYX_CONNECTION_ERROR_NO_SESSIONS:
      failure.message = "No sessions available";
      break;
    // vyx_standin_set_endpoint_outcome accepts any non-negative code, so codes without a text of
    // their own end here and keep their number.
    default:
      failure.message = "Connection to " + where + " failed";
      break;
  }
  return failure;
}

// A handler of the status notification may drop the last reference to the client (a viewer lets
// go of a disconnected client): the channels follow the status on a client kept alive meanwhile.
void set_status(VyxClient *client, gint status) {
  const auto keep = Ref<VyxClient>::take(client);
  auto *priv = vyx_client_priv(client);
  // The first frame comes with the connection: its time is in the statistics by the time the
  // status is notified.
  display_set_stats(priv->display.get(), priv->stats.get());
  // The display is told before the property changes, the channels below after it. Handlers of the
  // notification thus run between the two groups, and file storage hears of the status during the
  // notification itself.
  display_follow_client_status(priv->display.get(), status);
  priv->props.set_int(G_OBJECT(client), PROP_STATUS, status);
  audio_follow_client_status(priv->audio.get(), status);
  keyboard_follow_client_status(priv->keyboard.get(), status);
  smartcard_follow_client_status(priv->smartcard.get(), status);
  webcam_follow_client_status(priv->webcam.get(), status);
}

// Callers set the reason before the status that it explains, so that a handler of the status
// change can read the matching reason.
void set_reason(VyxClient *client, gint reason) {
  const auto keep = Ref<VyxClient>::take(client);
  vyx_client_priv(client)->props.set_int(G_OBJECT(client), PROP_DISCONNECTION_REASON, reason);
}

// The port a connect reaches: "web-port" over WebSocket (when set), "port" otherwise.
guint connect_port(VyxClient *client) {
  auto &props = vyx_client_priv(client)->props;
  // With WebSocket, web-port 443 and port 8443 give 443, and web-port 0 falls back to 8443. With
  // any other transport web-port is ignored.
  guint web_port = props.get_uint(PROP_WEB_PORT);
  if (props.get_enum(PROP_TRANSPORT_TYPE) == VYX_TRANSPORT_TYPE_WEBSOCKET && web_port != 0) {
    return web_port;
  }
  return props.get_uint(PROP_PORT);
}

}  // namespace

// ---- Real probes of loopback ports ------------------------------------------------------------

namespace {

// Atomic because it is switched without a lock and may be read on another thread. While it is
// false, outcomes come from the reachability table and no probe reaches the network.
std::atomic<bool> real_probes{false};

bool is_loopback(const char *host) {
  if (!host) return false;
  if (g_ascii_strcasecmp(host, "localhost") == 0) return true;
  GInetAddress *address = g_inet_address_new_from_string(host);
  if (!address) return false;
  const bool loopback = g_inet_address_get_is_loopback(address) != FALSE;
  g_object_unref(address);
  return loopback;
}

// Any code other than the time-out gets the refusal text, so a further kind of failure would need
// a text of its own here.
Failure probe_failure(gint code, const std::string &where) {
  Failure failure;
  failure.domain = VYX_CONNECTION_ERROR;
  failure.code = code;
  failure.message = code == VYX_CONNECTION_ERROR_TIMED_OUT ? "Timed out probing " + where
                                                           : "Connection refused by " + where;
  return failure;
}

// One real probe: it ends once, by an answer, a refusal or its time-out, whichever comes first.
struct RealProbe {
  // The probe is shared by the timer and by the connect operation or the reader, each holding its
  // own ProbeRef. The probe in turn points at its sources, which forms a cycle. finish breaks it
  // by destroying the sources, and the last holder to drop its reference frees the probe.
  ProbeDone done_callback;
  std::string where;
  GCancellable *cancellable = g_cancellable_new();
  GSource *timer = nullptr;
  GSocket *socket = nullptr;
  GSource *reader = nullptr;
  bool done = false;

  // The sources are not handled here because finish and the timer callback release them. The
  // socket was at most closed by then, so its reference is still to be given up.
  ~RealProbe() {
    g_object_unref(cancellable);
    if (socket) g_object_unref(socket);
  }

  // The first caller decides the result, and later calls return at once. Destroying the sources
  // drops their references to the probe, so a caller must be holding one of its own for the
  // duration of the call.
  void finish(std::optional<Failure> failure) {
    if (done) return;
    // Set before the callback and the cancellation, because either can lead back into finish. A
    // cancelled connect, for one, still completes and reports an error that must not become a
    // second result.
    done = true;
    // Moved to a local, so whatever the callback captured is released when finish returns and not
    // only when the last holder of the probe goes.
    ProbeDone callback = std::move(done_callback);
    callback(std::move(failure));
    g_cancellable_cancel(cancellable);
    // Destroying a source detaches it from its main context, and the unref gives up the reference
    // kept since its creation. Clearing the pointer shows that it is gone.
    for (GSource **source : {&timer, &reader}) {
      if (*source) {
        g_source_destroy(*source);
        g_source_unref(*source);
        *source = nullptr;
      }
    }
    if (socket) g_socket_close(socket, nullptr);
  }
};

using ProbeRef = std::shared_ptr<RealProbe>;

// Puts one shared reference on the heap so that it can travel as GLib user data. Each hold needs
// exactly one matching drop: GLib calls it for the sources, and on_tcp_connected calls it for the
// connect operation.
gpointer hold(const ProbeRef &probe) { return new ProbeRef(probe); }
void drop(gpointer data) { delete static_cast<ProbeRef *>(data); }
RealProbe &probe_of(gpointer data) { return **static_cast<ProbeRef *>(data); }

// An established TCP connection is answer enough, so it is closed without any data being
// exchanged. Every error is reported as a refusal, including the cancellation that follows a
// time-out, but in that case finish has already run and ignores it.
void on_tcp_connected(GObject *source, GAsyncResult *result, gpointer data) {
  GError *error = nullptr;
  GSocketConnection *connection =
      g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &error);
  RealProbe &probe = probe_of(data);
  if (connection) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    probe.finish(std::nullopt);
  } else {
    probe.finish(probe_failure(VYX_CONNECTION_ERROR_REFUSED, probe.where));
    g_error_free(error);
  }
  // Possibly the last reference to the probe, so nothing may touch it after this.
  drop(data);
  // Gives up the reference to the socket client that start_real_probe created and left in place
  // for the length of the operation.
  g_object_unref(source);
}

gboolean on_udp_readable(GSocket *socket, GIOCondition, gpointer data) {
  RealProbe &probe = probe_of(data);
  // The content of the answer does not matter, so a longer datagram may be cut off at 64 bytes.
  char buffer[64];
  GError *error = nullptr;
  gssize received = g_socket_receive(socket, buffer, sizeof buffer, nullptr, &error);
  // Zero counts as well: an empty datagram is still an answer from the server.
  if (received >= 0) {
    // The probe stays valid after this even though finish destroys the source being dispatched,
    // because GLib keeps the callback data referenced during a dispatch.
    probe.finish(std::nullopt);
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
    // The socket was woken without a datagram to read. That says nothing about the server, so the
    // source stays and the timer still bounds the wait.
    g_error_free(error);
    return G_SOURCE_CONTINUE;
  } else {
    probe.finish(probe_failure(VYX_CONNECTION_ERROR_REFUSED, probe.where));
  }
  if (error) g_error_free(error);
  return G_SOURCE_REMOVE;
}

}  // namespace

namespace vyx::standin {

// Both conditions are needed. The loopback test also ensures that host is non-null and is either
// "localhost" or a readable address, which start_real_probe relies on.
bool real_probe_applies(const char *host) { return real_probes && is_loopback(host); }

// TCP for WebSocket; for QUIC a datagram that the server must answer. Loopback only.
void start_real_probe(const char *host, guint16 port, gint transport_type, guint32 timeout_ms,
                      ProbeDone done) {
  auto probe = std::make_shared<RealProbe>();
  probe->done_callback = std::move(done);
  probe->where = std::string(host) + ":" + std::to_string(port);
  // The sources run in the caller's thread-default context, or in the default one when this is
  // null. The result is therefore delivered there, except when a UDP set-up failure reports it
  // before this function returns.
  GMainContext *context = g_main_context_get_thread_default();
  // Armed before any network step, so a server that never answers still leads to a result. The
  // probe keeps this reference until finish or the timer callback releases it.
  probe->timer = g_timeout_source_new(timeout_ms);
  g_source_set_name(probe->timer, "vyx-standin probe time-out");
  g_source_set_callback(
      probe->timer,
      [](gpointer data) -> gboolean {
        RealProbe &p = probe_of(data);
        // Takes the timer out of the probe first, so that finish does not destroy and release the
        // source that is running. Its reference is released two lines further on, and the return
        // value removes it from the context.
        GSource *timer = std::exchange(p.timer, nullptr);
        p.finish(probe_failure(VYX_CONNECTION_ERROR_TIMED_OUT, p.where));
        g_source_unref(timer);
        return G_SOURCE_REMOVE;
      },
      hold(probe), drop);
  g_source_attach(probe->timer, context);

  // Any transport other than QUIC is tried over TCP. The cancellable lets the timer stop an
  // attempt that is still pending.
  if (transport_type != VYX_TRANSPORT_TYPE_QUIC) {
    GSocketClient *client = g_socket_client_new();
    g_socket_client_connect_to_host_async(client, host, port, probe->cancellable, on_tcp_connected,
                                          hold(probe));
    return;
  }
  // The address parser reads numeric addresses only, so "localhost" is mapped by hand. For a
  // datagram probe it means the IPv4 loopback address, and a server listening on "::1" alone has
  // to be named by that address.
  GInetAddress *address = g_ascii_strcasecmp(host, "localhost") == 0
                              ? g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4)
                              : g_inet_address_new_from_string(host);
  GSocketAddress *target = g_inet_socket_address_new(address, port);
  probe->socket = g_socket_new(g_inet_address_get_family(address), G_SOCKET_TYPE_DATAGRAM,
                               G_SOCKET_PROTOCOL_UDP, nullptr);
  g_object_unref(address);
  static constexpr char kProbe[] = "VYX-PROBE";
  // Connecting a datagram socket sends nothing, but it fixes the peer and lets the system report a
  // closed port as an error on this socket. The length leaves out the terminating zero, so 9 bytes
  // are sent. A failure at any of these steps finishes the probe at once, before the caller gets
  // control back.
  if (!probe->socket || !g_socket_connect(probe->socket, target, nullptr, nullptr) ||
      g_socket_send(probe->socket, kProbe, sizeof kProbe - 1, nullptr, nullptr) < 0) {
    g_object_unref(target);
    probe->finish(probe_failure(VYX_CONNECTION_ERROR_REFUSED, probe->where));
    return;
  }
  g_object_unref(target);
  // Needed by on_udp_readable: on a blocking socket a wake-up without data would stall the main
  // loop and never yield the would-block error.
  g_socket_set_blocking(probe->socket, FALSE);
  // G_IO_ERR is watched as well, so a refusal reported by the system ends the probe early and not
  // only at the time-out.
  probe->reader =
      g_socket_create_source(probe->socket, static_cast<GIOCondition>(G_IO_IN | G_IO_ERR), nullptr);
  g_source_set_callback(probe->reader, G_SOURCE_FUNC(on_udp_readable), hold(probe), drop);
  g_source_attach(probe->reader, context);
}

}  // namespace vyx::standin

void vyx_standin_set_real_probes(gboolean real) { real_probes = real != FALSE; }

namespace vyx::standin {

// Resets the process-wide settings only. Refused channels, the echo and an armed idle period
// belong to each client and are left as they are.
void reset_engines() {
  real_probes = false;
  auto &table = reachability();
  std::lock_guard lock(table.mutex);
  table.outcomes.clear();
}

// "host:port" of a probe endpoint; false when the text has no port.
bool split_target_host(const char *target_host, std::string *host, guint *port) {
  if (!target_host) return false;
  const char *colon = std::strrchr(target_host, ':');
  // The last colon separates the port, so "[::1]:8443" splits into "[::1]" and "8443". A text that
  // starts with its only colon has no host and is rejected.
  if (!colon || colon == target_host) return false;
  guint64 value = 0;
  // Accepts plain decimal digits from 0 to 65535, so "host:", "host:-1" and "host:70000" all give
  // false. The outputs are written only after this check and keep their old values on failure.
  if (!g_ascii_string_to_unsigned(colon + 1, 10, 0, 65535, &value, nullptr)) return false;
  host->assign(target_host, static_cast<std::size_t>(colon - target_host));
  // Brackets around an address are removed to match the form used as a key in the table: "[::1]"
  // becomes "::1". An empty pair "[]" is left alone.
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  *port = static_cast<guint>(value);
  return true;
}

// A text that cannot be split names no table entry, so it counts as reachable. The timeout is 0
// because only the presence of a failure matters here.
bool endpoint_reachable(const char *target_host) {
  std::string host;
  guint port = 0;
  if (!split_target_host(target_host, &host, &port)) return true;
  return !endpoint_failure(host, port, 0);
}

}  // namespace vyx::standin

namespace {

// ---- Custom-channel echo ----

struct Echo {
  // Weak, so an echo still in the queue does not keep a client alive. The name and the message are
  // owned by the echo and released in free_echo.
  GWeakRef client;
  VyxChannelName *name;
  GBytes *message;
};

gboolean emit_echo(gpointer data) {
  auto *echo = static_cast<Echo *>(data);
  // The weak reference yields a strong one or null. The strong one keeps the client alive through
  // the handlers and is released afterwards.
  if (auto *client = static_cast<VyxClient *>(g_weak_ref_get(&echo->client))) {
    g_signal_emit(client, signals[SIGNAL_CUSTOM_CHANNEL_MESSAGE_RECEIVED], 0, echo->name,
                  echo->message);
    g_object_unref(client);
  }
  return G_SOURCE_REMOVE;
}

// The destroy notify of the source, so it runs after the echo has been emitted and also when the
// source is destroyed before it ran.
void free_echo(gpointer data) {
  auto *echo = static_cast<Echo *>(data);
  g_weak_ref_clear(&echo->client);
  vyx_channel_name_unref(echo->name);
  g_bytes_unref(echo->message);
  delete echo;
}

}  // namespace

// The server sends the message back on the same channel, from the caller's main context.
static void schedule_echo(VyxClient *client, const char *representation, GBytes *message) {
  auto *echo = new Echo();
  g_weak_ref_init(&echo->client, client);
  echo->name = vyx_channel_name_new_from_string(representation);
  // GBytes is immutable, so sharing the caller's message by reference is enough and no copy is
  // made.
  echo->message = g_bytes_ref(message);
  // An idle source runs from the main loop, so the echo arrives after the send call has returned
  // and never from inside it.
  GSource *source = g_idle_source_new();
  g_source_set_name(source, "vyx-standin custom-channel echo");
  g_source_set_callback(source, emit_echo, echo, free_echo);
  g_source_attach(source, g_main_context_get_thread_default());
  // The context holds its own reference after the attach, so the local one can go.
  g_source_unref(source);
}

// ---- Idle deadline ----

namespace {

// A GWeakRef must stay at one address once initialised. The callback therefore keeps this behind a
// shared pointer, so that copying the callback does not copy the weak reference. get returns a
// strong reference that the caller must release.
struct WeakClient {
  GWeakRef ref;
  explicit WeakClient(VyxClient *client) { g_weak_ref_init(&ref, client); }
  ~WeakClient() { g_weak_ref_clear(&ref); }
  VyxClient *get() { return static_cast<VyxClient *>(g_weak_ref_get(&ref)); }
};

// One phase of the idle period, as a call of the SDK's clock: "warning" then "expiry".
void start_idle_phase(VyxClient *client, const char *phase, guint delay_ms,
                      std::function<void(VyxClient *)> then) {
  auto weak = std::make_shared<WeakClient>(client);
  // Captured when the phase starts, so a later change of the client's counter makes this phase a
  // stale one.
  guint64 generation = vyx_client_priv(client)->idle_generation;
  Args args;
  args.pointer("client", client, "client")
      .text("phase", phase)
      .unsigned_number("delay_ms", delay_ms);
  Hooks hooks;
  hooks.delay_ms = delay_ms;
  hooks.on_complete = [weak, generation, then = std::move(then)](const GError *error) {
    if (error) return;  // stopped by a reset of the stand-in
    VyxClient *target = weak->get();
    if (!target) return;
    // The phase may outlive the arming it belongs to, since nothing cancels it in the scheduler.
    // This comparison is what stops a reset or ended period from acting.
    if (vyx_client_priv(target)->idle_generation == generation) then(target);
    g_object_unref(target);
  };
  start("vyx_standin_idle_deadline", nullptr, nullptr, nullptr, nullptr, nullptr, args, nullptr, {},
        std::move(hooks));
}

}  // namespace

static void arm_idle(VyxClient *client, guint warning_ms, guint timeout_ms) {
  auto *priv = vyx_client_priv(client);
  // Turns any phase still pending into a stale one before the new period starts, so two periods
  // cannot both end the session.
  priv->idle_generation++;
  priv->idle_armed = true;
  priv->idle_warned = false;
  priv->idle_warning_ms = warning_ms;
  // The whole period is at least as long as the warning delay, which keeps the subtraction below
  // from wrapping. Warning 50000 and timeout 60000 leave 10000 ms after the warning; warning 60000
  // and timeout 50000 leave 0, so expiry follows the warning without further delay.
  priv->idle_timeout_ms = std::max(timeout_ms, warning_ms);
  const guint remaining = priv->idle_timeout_ms - warning_ms;
  start_idle_phase(client, "warning", warning_ms, [remaining](VyxClient *c) {
    auto *p = vyx_client_priv(c);
    p->idle_warned = true;
    GDateTime *now = g_date_time_new_now_utc();
    // A GTimeSpan counts microseconds: 10000 ms remaining become 10000000. The cast comes before
    // the multiplication so that it is done in 64 bits and long periods do not overflow.
    GDateTime *deadline = g_date_time_add(now, static_cast<GTimeSpan>(remaining) * 1000);
    g_date_time_unref(now);
    // Started before the warning is emitted, and the order matters. A handler may answer the
    // warning with vyx_client_reset_idle_timeout, which raises the generation and makes this
    // expiry stale. Started after the signal, it would capture the new generation and end the
    // fresh period too early.
    start_idle_phase(c, "expiry", remaining, [](VyxClient *expired) {
      const auto keep = Ref<VyxClient>::take(expired);
      auto *q = vyx_client_priv(expired);
      // Cleared before the notifications, so a handler that resets the idle timeout at this point
      // finds nothing armed and starts no new period.
      q->idle_armed = false;
      q->idle_warned = false;
      set_reason(expired, VYX_DISCONNECTION_REASON_IDLE_TIMEOUT_EXPIRED);
      set_status(expired, VYX_CLIENT_STATUS_DISCONNECTED);
    });
    g_signal_emit(c, signals[SIGNAL_IDLE_WARNING_NOTIFICATION], 0, deadline);
    g_date_time_unref(deadline);
  });
}

void vyx_standin_client_arm_idle_warning(VyxClient *client, guint warning_ms, guint timeout_ms) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  arm_idle(client, warning_ms, timeout_ms);
}

void vyx_standin_client_lose_connection(VyxClient *client, gint reason) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  const auto keep = Ref<VyxClient>::take(client);
  // Pending idle phases become stale, so they cannot report a second disconnection with another
  // reason.
  vyx_client_priv(client)->idle_generation++;
  set_reason(client, reason);
  set_status(client, VYX_CLIENT_STATUS_DISCONNECTED);
}

// Only stores the data. It appears as "server-extension-data" when a later connect succeeds, where
// it takes precedence over the data from the demo.
void vyx_standin_client_set_server_extension_data(VyxClient *client, const char *data) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  auto *priv = vyx_client_priv(client);
  wipe(priv->extension_data_on_connect);
  priv->extension_data_on_connect = opt(data);
}

// Affects later registrations only. A channel that is already registered keeps accepting messages.
void vyx_standin_client_refuse_custom_channel(VyxClient *client, const char *name) {
  g_return_if_fail(VYX_IS_CLIENT(client) && name);
  vyx_client_priv(client)->refused_channels.insert(name);
}

void vyx_standin_client_set_custom_channel_echo(VyxClient *client, gboolean echo) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  vyx_client_priv(client)->echo = echo != FALSE;
}

void vyx_standin_set_endpoint_outcome(const char *host, guint16 port, gint outcome) {
  g_return_if_fail(host);
  auto &table = reachability();
  std::lock_guard lock(table.mutex);
  // A negative outcome removes the entry and makes the endpoint reachable again. Zero and above
  // are stored as an error code and replace an earlier one.
  if (outcome < 0) {
    table.outcomes.erase({host, port});
  } else {
    table.outcomes[{host, port}] = outcome;
  }
}

// ---- Operations -----------------------------------------------------------------------------

void vyx_client_connect_async(VyxClient *client, const char *gateway_token,
                              VyxSessionTarget *target, GCancellable *cancellable,
                              GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  Args args;
  args.secret("gateway_token", gateway_token)
      .pointer("target", target, describe_target(target))
      .boolean("cancellable", cancellable != nullptr);
  // A first connection goes through 2, a reconnection through 6; then 3 on success and 7 on a
  // failure (a failed attempt never reports 5, which is kept for the loss of a session).
  const auto keep = Ref<VyxClient>::take(client);
  auto *priv = vyx_client_priv(client);
  // Handlers of this change run before the operation has been started, so they see the new status
  // while no result can be pending yet.
  set_status(client,
             priv->was_connected ? VYX_CLIENT_STATUS_SUSPENDED : VYX_CLIENT_STATUS_CONNECTING);
  const char *host_property = priv->props.get_string(PROP_HOST);
  std::string host = host_property ? host_property : "";
  guint port = connect_port(client);
  std::string session_id = describe_target(target);
  // The port property is wider than a real port. Without the range check the cast further down
  // would turn 65979 into 443 and probe the wrong port. Larger values are answered from the table
  // instead.
  const bool real = real_probe_applies(host.c_str()) && port <= G_MAXUINT16;
  const gint transport_type = priv->props.get_enum(PROP_TRANSPORT_TYPE);
  Hooks hooks;
  // The demo decides on the target now, while the caller's target is alive: whether it refuses
  // it, and what its server says of a connection through its gateway.
  DemoConnectAnswer demo;
  if (real) {
    // Leaves the operation open until resolve is called with its id, which the real probe does
    // when it ends.
    hooks.wait = true;
  } else {
    demo = demo_connect_answer(host, port, target, gateway_token, priv->was_connected);
    // A refusal by the demo comes before the table. The captures are copies, so the answer does
    // not depend on the caller's arguments. The timeout of 0 means that a simulated time-out adds
    // no delay of its own here.
    hooks.answer = [host, port, refused = demo.refused] {
      return refused ? refused : endpoint_failure(host, port, 0);
    };
    hooks.delay_ms = demo.delay_ms;
  }
  hooks.on_complete = [client, session_id,
                       demo_data = std::move(demo.extension_data)](const GError *error) {
    const auto alive = Ref<VyxClient>::take(client);
    auto *p = vyx_client_priv(client);
    // A failed attempt changes the status alone. The session id, the reason and was_connected keep
    // their values, so a client that was never connected goes through CONNECTING again at its next
    // attempt.
    if (error) {
      set_status(client, VYX_CLIENT_STATUS_CLOSED);
      return;
    }
    // Stays set for the life of the client, so every later connect begins as SUSPENDED.
    p->was_connected = true;
    // The session data and the reason are published before the status, so a handler that reacts to
    // CONNECTED can already read them.
    p->props.set_string(G_OBJECT(client), PROP_SESSION_ID, session_id.c_str());
    // Data set by a script wins over data from the demo. With neither, the property keeps what an
    // earlier connection left in it.
    if (p->extension_data_on_connect) {
      p->props.set_string(G_OBJECT(client), PROP_SERVER_EXTENSION_DATA,
                          p->extension_data_on_connect->c_str());
    } else if (demo_data) {
      p->props.set_string(G_OBJECT(client), PROP_SERVER_EXTENSION_DATA, demo_data->c_str());
    }
    set_reason(client, VYX_DISCONNECTION_REASON_NOT_DISCONNECTED);
    set_status(client, VYX_CLIENT_STATUS_CONNECTED);
  };
  guint64 id =
      start("vyx_client_connect_async", reinterpret_cast<gpointer>(vyx_client_connect_async),
            client, cancellable, callback, user_data, args, nullptr, {}, std::move(hooks));
  // The operation may already be settled when start returns, and then there is nothing for a probe
  // to resolve.
  if (real && awaits_resolve(id)) {
    start_real_probe(host.c_str(), static_cast<guint16>(port), transport_type,
                     kRealConnectTimeoutMs,
                     [id](std::optional<Failure> failure) { resolve(id, std::move(failure)); });
  }
}

gboolean vyx_client_connect_finish(VyxClient *client, GAsyncResult *result, GError **error) {
  return finish_boolean(client, result, reinterpret_cast<gpointer>(vyx_client_connect_async),
                        error);
}

void vyx_client_probe_server_async(const char *host, guint16 port, gint transport_type,
                                   guint32 timeout_ms, GCancellable *cancellable,
                                   GAsyncReadyCallback callback, gpointer user_data) {
  Args args;
  args.text("host", host)
      .unsigned_number("port", port)
      .number("transport_type", transport_type)
      .unsigned_number("timeout_ms", timeout_ms)
      .boolean("cancellable", cancellable != nullptr);
  Hooks hooks;
  // Decided once and reused below, because the switch can change between the two uses and an
  // operation left waiting needs its probe.
  const bool real = real_probe_applies(host);
  if (real) {
    hooks.wait = true;
  } else {
    // The host is copied because the caller's string may be gone when the answer is asked for. A
    // null host becomes an empty text. Here the caller's timeout is passed on, so a simulated
    // time-out takes as long as requested.
    hooks.answer = [host = std::string(host ? host : ""), port, timeout_ms] {
      return endpoint_failure(host, port, timeout_ms);
    };
  }
  guint64 id = start("vyx_client_probe_server_async",
                     reinterpret_cast<gpointer>(vyx_client_probe_server_async), nullptr,
                     cancellable, callback, user_data, args, nullptr, {}, std::move(hooks));
  if (real && awaits_resolve(id)) {
    // The host cannot be null on this path, since the loopback test turns null away.
    start_real_probe(host, port, transport_type, timeout_ms,
                     [id](std::optional<Failure> failure) { resolve(id, std::move(failure)); });
  }
}

gboolean vyx_client_probe_server_finish(GAsyncResult *result, GError **error) {
  return finish_boolean(nullptr, result, reinterpret_cast<gpointer>(vyx_client_probe_server_async),
                        error);
}

void vyx_client_disconnect(VyxClient *client) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  Args args;
  // Recorded even when there is no session to end and the status stays as it is.
  record("vyx_client_disconnect", client, args);
  const auto keep = Ref<VyxClient>::take(client);
  // A live or starting session goes through 4 to 5, by the user's wish.
  gint status = vyx_client_get_status(client);
  if (status == VYX_CLIENT_STATUS_CONNECTING || status == VYX_CLIENT_STATUS_CONNECTED ||
      status == VYX_CLIENT_STATUS_SUSPENDED) {
    // Stops the idle period first, so its expiry cannot overwrite the user's reason with its own.
    vyx_client_priv(client)->idle_generation++;
    set_status(client, VYX_CLIENT_STATUS_DISCONNECTING);
    // Set between the two statuses: a handler of DISCONNECTING still reads the earlier reason, and
    // a handler of DISCONNECTED reads this one.
    set_reason(client, VYX_DISCONNECTION_REASON_DISCONNECT_BY_USER);
    set_status(client, VYX_CLIENT_STATUS_DISCONNECTED);
  }
}

// ---- State ----------------------------------------------------------------------------------

gint vyx_client_get_status(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), VYX_CLIENT_STATUS_NONE);
  return static_cast<gint>(vyx_client_priv(client)->props.get_int(PROP_STATUS));
}

gint vyx_client_get_disconnection_reason(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), VYX_DISCONNECTION_REASON_NOT_DISCONNECTED);
  return static_cast<gint>(vyx_client_priv(client)->props.get_int(PROP_DISCONNECTION_REASON));
}

gint vyx_client_get_transport(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), VYX_TRANSPORT_TYPE_WEBSOCKET);
  return static_cast<gint>(vyx_client_priv(client)->props.get_enum(PROP_TRANSPORT_TYPE));
}

// Returns a copy that the caller frees, or null when no host was given, since g_strdup passes null
// through. The other string getters follow the same rule.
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
  // When no folder is set, the default download directory is returned. The property itself stays
  // null, so reading "download-folder" directly can differ from this getter.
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
  // The old value goes through wipe before the assignment, because afterwards its characters could
  // no longer be reached.
  wipe(priv->extension_data);
  priv->extension_data = opt(extension_data);
}

VyxSoftwareInfo *vyx_client_get_server_info(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), nullptr);
  auto *info = vyx_client_priv(client)->server_info;
  // A copy, so the caller's object stays valid and unchanged when the client's info is replaced.
  return info ? software_info_copy(info) : nullptr;
}

VyxProxy *vyx_client_get_proxy(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), nullptr);
  auto *proxy = static_cast<VyxProxy *>(vyx_client_priv(client)->props.get_boxed(PROP_PROXY));
  // Without a proxy the caller gets a new object of type NONE. For a valid client both branches
  // return something the caller has to release.
  return proxy ? vyx_proxy_ref(proxy)
               : vyx_proxy_new(VYX_PROXY_TYPE_NONE, nullptr, 0, nullptr, nullptr);
}

GPtrArray *vyx_client_get_extensions_info(VyxClient *client) {
  g_return_val_if_fail(VYX_IS_CLIENT(client), nullptr);
  auto &extensions = vyx_client_priv(client)->extensions;
  // The array releases its elements when it is freed, so each one is added with a reference of its
  // own. The caller can keep the array after the client's list has changed. No extensions give an
  // empty array and not null.
  GPtrArray *array =
      g_ptr_array_new_full(static_cast<guint>(extensions.size()),
                           reinterpret_cast<GDestroyNotify>(vyx_extension_info_unref));
  for (auto *info : extensions) g_ptr_array_add(array, vyx_extension_info_ref(info));
  return array;
}

gboolean vyx_client_get_https_status(VyxClient *client, GTlsCertificate **certificate,
                                     GTlsCertificateFlags *flags) {
  // Cleared before the client is checked, so the outputs are defined even when the check below
  // returns early.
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
  // The call is recorded before its arguments are checked, so an invalid call appears in the log
  // too. A FALSE here ends the call with the error it was given to fill.
  if (!record_fallible("vyx_client_register_custom_channel", client, args, error)) return FALSE;
  if (!name) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "No channel name");
    return FALSE;
  }
  auto *priv = vyx_client_priv(client);
  const char *representation = vyx_channel_name_get_representation(name);
  if (priv->refused_channels.count(representation)) {
    g_set_error(error, VYX_PROTOCOL_ERROR, VYX_PROTOCOL_ERROR_CHANNEL_REFUSED,
                "The server refused the custom channel '%s'", representation);
    return FALSE;
  }
  // A set, so registering the same name twice succeeds and leaves one entry.
  priv->custom_channels.insert(representation);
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
  // Registration is required before sending. The check uses the text of the name, so another name
  // object with the same representation is accepted.
  if (!vyx_client_priv(client)->custom_channels.count(representation)) {
    g_set_error(error, VYX_PROTOCOL_ERROR, VYX_PROTOCOL_ERROR_CHANNEL_REFUSED,
                "Custom channel '%s' is not registered", representation);
    return FALSE;
  }
  // Without the echo the message is recorded and accepted, and nothing comes back.
  if (vyx_client_priv(client)->echo) schedule_echo(client, representation, message);
  return TRUE;
}

void vyx_client_reset_idle_timeout(VyxClient *client) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  Args args;
  record("vyx_client_reset_idle_timeout", client, args);
  // A shown warning is withdrawn, and an armed idle period starts again.
  auto *priv = vyx_client_priv(client);
  // No idle period is running, so there is nothing to restart and no warning to withdraw.
  if (!priv->idle_armed) return;
  // Read before arm_idle, which clears the flag.
  bool warned = priv->idle_warned;
  arm_idle(client, priv->idle_warning_ms, priv->idle_timeout_ms);
  // A null time tells handlers to take the warning down. It comes after the new arming, so they
  // run with the fresh period already in place.
  if (warned) g_signal_emit(client, signals[SIGNAL_IDLE_WARNING_NOTIFICATION], 0, nullptr);
}

void vyx_client_set_enable_enhanced_avsync(VyxClient *client, gboolean enable) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  Args args;
  args.boolean("enable", enable);
  record("vyx_client_set_enable_enhanced_avsync", client, args);
  vyx_client_priv(client)->props.set_boolean(G_OBJECT(client), PROP_ENABLE_ENHANCED_AVSYNC, enable);
}

// ---- Channels -------------------------------------------------------------------------------

namespace {

// The names of vyx_standin_client_set_channel_missing: the channels that always exist.
constexpr const char *kChannelNames[] = {
    "audio",   "collaboration", "display",   "filestorage", "keyboard", "notification_store",
    "pointer", "printer",       "smartcard", "stats",       "timezone", "webcam"};

}  // namespace

// The name becomes both the function name and, as text, the key looked up in missing_channels, so
// it has to match an entry of kChannelNames. The member is passed separately because the timezone
// channel's field is named differently. The returned pointer is borrowed from the client, and
// callers must not release it.
#define VYX_STANDIN_CHANNEL_GETTER(Type, name, member)       \
  Type *vyx_client_get_##name(VyxClient *client) {           \
    g_return_val_if_fail(VYX_IS_CLIENT(client), nullptr);    \
    auto *priv = vyx_client_priv(client);                    \
    if (priv->missing_channels.count(#name)) return nullptr; \
    return priv->member.get();                               \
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
  // This channel has a flag of its own and is not in kChannelNames, so
  // vyx_standin_client_set_channel_missing does not accept "webauthn".
  g_return_val_if_fail(VYX_IS_CLIENT(client), nullptr);
  auto *priv = vyx_client_priv(client);
  return priv->webauthn_available ? priv->webauthn.get() : nullptr;
}

// ---- Certificates ---------------------------------------------------------------------------

char *vyx_certificate_fingerprint(GTlsCertificate *certificate, GError **error) {
  Args args;
  args.object("certificate", certificate);
  if (!record_fallible("vyx_certificate_fingerprint", nullptr, args, error)) return nullptr;
  // The type check also catches null, which is reported as an error and not as a critical warning.
  if (!G_IS_TLS_CERTIFICATE(certificate)) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "No certificate");
    return nullptr;
  }
  GByteArray *der = nullptr;
  // The property holds the DER encoding of the certificate. g_object_get returns a reference to
  // it, which is released on both paths below.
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
  // Goes in as the size of the buffer and comes back as the number of bytes written, which is 20
  // for SHA-1.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  g_byte_array_unref(der);
  // Three characters per byte reserve 60, enough for the 59 needed: 40 hex digits and 19 colons.
  GString *text = g_string_sized_new(length * 3);
  for (gsize i = 0; i < length; ++i) {
    // The colon goes before every byte except the first, so the bytes 0A FF 3C become "0A:FF:3C".
    g_string_append_printf(text, i == 0 ? "%02X" : ":%02X", digest[i]);
  }
  // Frees the GString but hands its character buffer to the caller, who releases it with g_free.
  return g_string_free(text, FALSE);
}

// ---- Control --------------------------------------------------------------------------------

void vyx_standin_set_https_status(gpointer object, gboolean present, GTlsCertificate *certificate,
                                  guint flags) {
  // A null certificate is allowed, so a present status can be set with flags alone.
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
  // Stores a copy, so the caller keeps its own object and later changes to it do not reach the
  // client. Null removes the info.
  priv->server_info = info ? software_info_copy(info) : nullptr;
}

void vyx_standin_client_set_extensions_info(VyxClient *client, VyxExtensionInfo *const *infos,
                                            guint n_infos) {
  g_return_if_fail(VYX_IS_CLIENT(client));
  // The new list takes its references before the old ones are released, so an info that is in both
  // lists never drops to zero in between. Null entries are skipped, and a null array empties the
  // list whatever the count says.
  std::vector<VyxExtensionInfo *> next;
  for (guint i = 0; infos && i < n_infos; ++i) {
    if (infos[i]) next.push_back(vyx_extension_info_ref(infos[i]));
  }
  auto *priv = vyx_client_priv(client);
  // After the swap the local vector holds the previous infos, which the loop releases.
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
  // Unknown names are turned down with FALSE, so a misspelt channel is noticed and not stored
  // without effect.
  if (std::find_if(std::begin(kChannelNames), std::end(kChannelNames), [&](const char *name) {
        return g_strcmp0(name, channel) == 0;
      }) == std::end(kChannelNames))
    return FALSE;
  auto &missing_channels = vyx_client_priv(client)->missing_channels;
  // Only the getter is affected. The channel object stays alive and goes on following the client's
  // status, so the same object is returned once it is no longer missing.
  if (missing)
    missing_channels.emplace(channel);
  else
    missing_channels.erase(channel);
  return TRUE;
}

gboolean vyx_standin_client_is_channel_registered(VyxClient *client, const char *name) {
  g_return_val_if_fail(VYX_IS_CLIENT(client) && name, FALSE);
  return vyx_client_priv(client)->custom_channels.count(name) > 0;
}
