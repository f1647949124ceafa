#pragma once

// The SDK client: one connection to a server, with its channels.

#include <gio/gio.h>
#include <vyx/vyx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyx/async.hpp"
#include "vyx/channel_name.hpp"
#include "vyx/channels.hpp"
#include "vyx/display.hpp"
#include "vyx/enums.hpp"
#include "vyx/error.hpp"
#include "vyx/extension_info.hpp"
#include "vyx/filestorage.hpp"
#include "vyx/https_status.hpp"
#include "vyx/object_builder.hpp"
#include "vyx/printer.hpp"
#include "vyx/proxy.hpp"
#include "vyx/session_target.hpp"
#include "vyx/software_info.hpp"
#include "vyx/text.hpp"
#include "vyx/webauthn.hpp"
#include "vyx/webcam.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class ClientBuilder;

class Client : public ObjectWrapper<VyxClient> {
 public:
  explicit Client(corvanes::glib::Ref<VyxClient> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_client_get_type(); }
  // A builder with no properties.
  static ClientBuilder builder();

  // Connects to the session target; an absent gateway token is passed as NULL.
  void connect(OptionalText gateway_token, const SessionTarget& target, GCancellable* cancellable,
               Callback<void> callback) const;
  Future<void> connect_future(OptionalText gateway_token, SessionTarget target) const;
  // Succeeds when the server answers within `timeout_ms`.
  static void probe_server(std::string_view host, std::uint16_t port, TransportType transport_type,
                           std::uint32_t timeout_ms, GCancellable* cancellable, Callback<void> callback);
  static Future<void> probe_server_future(std::string_view host, std::uint16_t port, TransportType transport_type,
                                          std::uint32_t timeout_ms);

  void disconnect() const;
  ClientStatus status() const;
  DisconnectionReason disconnection_reason() const;
  TransportType transport() const;
  // Absent when the client has no HTTPS status.
  std::optional<HttpsStatus> https_status() const;
  std::optional<std::string> host() const;
  std::uint32_t port() const;
  std::uint32_t web_port() const;
  // The client's proxy (of type None when it has none); absent only if the SDK gives none.
  std::optional<Proxy> proxy() const;
  std::optional<std::string> session_id() const;
  // The local folder into which downloads and printed files go.
  std::optional<std::string> download_folder() const;
  // The server's extension data, read once connected.
  std::optional<corvanes::SecretText> server_extension_data() const;
  // Absent clears it.
  void set_extension_data(OptionalText extension_data) const;
  // The server's software; absent when the SDK has none (before the session is set up).
  std::optional<SoftwareInfo> server_info() const;
  // The server's extensions, each a reference of its own.
  std::vector<ExtensionInfo> extensions_info() const;
  Result<void> register_custom_channel(const ChannelName& name) const;
  // `message` is borrowed for the call.
  Result<void> send_custom_channel_message(const ChannelName& name, GBytes* message) const;
  // Withdraws a pending idle warning and starts the idle period again.
  void reset_idle_timeout() const;
  void set_enable_enhanced_avsync(bool enable) const;

  // The client's channels. Each of these always exists; a client without one is a broken SDK
  // and stops the process with a message naming the channel.
  Audio audio() const;
  Collaboration collaboration() const;
  Display display() const;
  Filestorage filestorage() const;
  Keyboard keyboard() const;
  NotificationStore notification_store() const;
  Pointer pointer() const;
  Printer printer() const;
  Smartcard smartcard() const;
  Stats stats() const;
  Timezone timezone() const;
  Webcam webcam() const;
  // Absent when the session offers no security-key redirection.
  std::optional<Webauthn> webauthn() const;
};

// The fingerprint of a server certificate as the certificate dialog shows it.
Result<std::string> certificate_fingerprint(GTlsCertificate* certificate);

// The construct properties of a client, kept in the order they are set.
class ClientBuilder {
 public:
  ClientBuilder() : builder_(vyx_client_get_type()) {}

  // Text properties by name: "name", "host", "web-url-path", "kqt-alpn-versions".
  ClientBuilder& property(const char* name, OptionalText text) {
    builder_.property_text(name, text);
    return *this;
  }
  ClientBuilder& port(std::uint32_t port) {
    builder_.property_uint("port", port);
    return *this;
  }
  ClientBuilder& web_port(std::uint32_t port) {
    builder_.property_uint("web-port", port);
    return *this;
  }
  ClientBuilder& transport_type(TransportType transport_type) {
    builder_.property_enum("transport-type", TransportType::gtype(), transport_type.raw());
    return *this;
  }
  // Takes a reference to the proxy.
  ClientBuilder& proxy(const Proxy& proxy) {
    builder_.property_boxed_take("proxy", Proxy::static_type(), vyx_proxy_ref(proxy.raw()));
    return *this;
  }
  ClientBuilder& enable_unreliable_input(bool enable) {
    builder_.property_boolean("enable-unreliable-input", enable);
    return *this;
  }
  ClientBuilder& enable_enhanced_avsync(bool enable) {
    builder_.property_boolean("enable-enhanced-avsync", enable);
    return *this;
  }
  ClientBuilder& extensions_load_policy(ExtensionsManagerLoadPolicy policy) {
    builder_.property_enum("extensions-load-policy", ExtensionsManagerLoadPolicy::gtype(), policy.raw());
    return *this;
  }
  ClientBuilder& log_quic_stats_period_ms(std::uint64_t period) {
    builder_.property_uint64("log-quic-stats-period-ms", period);
    return *this;
  }
  ClientBuilder& connection_failure_retry_attempts(std::uint32_t attempts) {
    builder_.property_uint("connection-failure-retry-attempts", attempts);
    return *this;
  }
  ClientBuilder& connection_block_retry_attempts(std::uint32_t attempts) {
    builder_.property_uint("connection-block-retry-attempts", attempts);
    return *this;
  }

  Client build();

  // The property names collected so far, in order.
  std::vector<std::string_view> names() const { return builder_.names(); }

 private:
  ObjectBuilder builder_;
};

}  // namespace vyx
