// The set-up of a session once an attempt has connected: custom channels and their echo, the
// gateway token refresher, the server's reconnection policy with its reconnection token, and the
// printed-file hook. It runs again after every successful reconnection of the same client.

#include <string>
#include <string_view>

#include "common/glib/weak_ref.hpp"
#include "viewer/src/connection/extension_data.hpp"
#include "viewer/src/connection/vyx_connection_viewer_private.hpp"
#include "vyx/channel_name.hpp"
#include "vyx/printer.hpp"

namespace viewer::connection::detail {
namespace {

namespace glib = corvanes::glib;

static_assert(kDefaultReconnectionAttempts == kDefaultReconnectionCount);

// Registers every valid name of the configured list (pieces between commas) and, once one is
// registered, echoes the channels' messages back (one echo per attached client).
void register_custom_channels(VyxConnectionViewer* self, const vyx::Client& client) {
  Private& p = priv(self);
  logging::debug(kLog, "Registering custom channels");
  std::optional<std::string> list = p.config ? p.config->custom_channels() : std::nullopt;
  if (!list) return;
  bool registered = false;
  std::string_view rest = *list;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    if (auto name = vyx::ChannelName::new_from_string(piece); !name) {
      logging::warn(kLog, "Invalid custom channel name: {}", piece);
    } else if (auto result = client.register_custom_channel(*name); !result) {
      logging::warn(kLog, "Failed to register custom channel '{}': {}", name->representation(), result.error().message);
    } else {
      logging::info(kLog, "Registered custom channel '{}'", name->representation());
      registered = true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!registered || p.bindings.holds(client.object(), p.echo_handler)) return;
  p.echo_handler = p.bindings.connect(
      client.object(), "custom-channel-message-received", self,
      [](GObject* sender, VyxChannelName* channel, GBytes* message) {
        VyxConnectionViewer::echo_custom_channel_message(
            vyx::Client(glib::Ref<VyxClient>::retain(reinterpret_cast<VyxClient*>(sender))), channel, message);
      });
}

// A fresh gateway token goes to the configuration, the client and the endpoint kept for the
// next reconnection, together; none unsets all three.
void on_gateway_token_changed(VyxConnectionViewer* self, const vyx::Client& client, GObject* sender) {
  Private& p = priv(self);
  if (p.disposed || !p.config) return;
  // A provider the widget has let go of speaks no more for the session.
  if (!p.gateway_token_provider || p.gateway_token_provider->object() != sender) return;
  std::optional<corvanes::SecretText> token = p.gateway_token_provider->token();
  auto& fields = p.config->fields;
  fields.extension_data = token;
  client.set_extension_data(token ? vyx::OptionalText(token->as_str()) : std::nullopt);
  if (fields.connected_endpoint) fields.connected_endpoint->gateway_auth_token = token;
}

// A fresh reconnection token becomes the configuration's authentication token, which the next
// reconnection presents.
void on_reconnection_token_changed(VyxConnectionViewer* self, GObject* sender) {
  Private& p = priv(self);
  if (p.disposed || !p.config) return;
  if (!p.reconnection_token_provider || p.reconnection_token_provider->object() != sender) return;
  std::optional<corvanes::SecretText> token = p.reconnection_token_provider->token();
  p.config->set_auth_token(token ? std::optional<std::string_view>(token->as_str()) : std::nullopt);
}

// The host the gateway token refresher asks: a QUIC endpoint's TCP host, else its host (also for
// a QUIC endpoint that names no TCP host, which would leave the refresher without one).
const std::string& refresher_host(const config::VyxEndpoint& endpoint) {
  if (endpoint.transport == "QUIC" && endpoint.tcp_hostname) return *endpoint.tcp_hostname;
  return endpoint.hostname;
}

void start_gateway_token_refresher(VyxConnectionViewer* self, const vyx::Client& client,
                                   const config::VyxEndpoint& endpoint) {
  Private& p = priv(self);
  logging::info(kLog, "Initializing token refresher");
  auto provider = vyx::GatewayTokenProvider::new_(
      refresher_host(endpoint), static_cast<std::uint16_t>(client.web_port()), p.config->proxy(),
      client.session_id().value_or(""), endpoint.gateway_auth_token->as_str());
  // The handler keeps the client it was made for; the widget is held weakly.
  glib::connect(provider.object(), "notify::gateway-token", self,
                [self, client](GObject* sender, GParamSpec*) { on_gateway_token_changed(self, client, sender); });
  p.gateway_token_provider = std::move(provider);
}

// Reads the server's policy into the configuration's token and the reconnection count.
void apply_reconnection_policy(VyxConnectionViewer* self, const vyx::Client& client) {
  Private& p = priv(self);
  std::optional<corvanes::SecretText> data = client.server_extension_data();
  const ReconnectionPolicy policy =
      read_reconnection_policy(data ? std::optional<std::string_view>(data->as_str()) : std::nullopt);
  if (policy.line) logging::at(policy.line->level, kLog, "{}", policy.line->text);
  if (policy.replaces_token)
    p.config->set_auth_token(policy.token ? std::optional<std::string_view>(policy.token->as_str()) : std::nullopt);
  p.max_reconnection_count = policy.count;
}

// Arms automatic reconnection when the configuration holds a reconnection token.
void arm_reconnection(VyxConnectionViewer* self, const vyx::Client& client) {
  Private& p = priv(self);
  const auto& token = p.config->fields.auth_token;
  if (!token || token->empty()) {
    logging::info(kLog, "Auto reconnect unavailable");
    return;
  }
  p.automatic_reconnection = true;
  logging::info(kLog, "Reconnection available with max reconnection wait count {}", p.max_reconnection_count);
  auto provider = vyx::ReconnectionTokenProvider::new_();
  glib::connect(provider.object(), "notify::token", self,
                [self](GObject* sender, GParamSpec*) { on_reconnection_token_changed(self, sender); });
  p.reconnection_token_provider = provider;
  // The token is copied first: handing it over may notify a new one into the configuration.
  const corvanes::SecretText current = *token;
  provider.set_client(current.as_str(), client);
}

// The printer's "file-printed" reaches the widget's notice, with the client it was printed on
// (both held weakly; once either is gone nothing happens). One hook per attached client.
void hook_printer(VyxConnectionViewer* self, const vyx::Client& client) {
  Private& p = priv(self);
  vyx::Printer printer = client.printer();
  if (p.bindings.holds(printer.object(), p.printer_handler)) return;
  glib::WeakRef<VyxClient> weak_client(client.raw());
  const gulong id = printer.on_file_printed(self, [self, weak_client](std::string_view name) {
    glib::Ref<VyxClient> alive = weak_client.lock();
    if (!alive) return;
    self->on_file_printed(vyx::Client(std::move(alive)), name);
  });
  p.bindings.add_handler(printer.object(), id);
  p.printer_handler = id;
}

}  // namespace

void on_connection_established(VyxConnectionViewer* self, const config::VyxEndpoint& endpoint) {
  Private& p = priv(self);
  if (!p.client || p.disposed) return;
  // A copy: the steps below may not lose the client under their feet.
  const vyx::Client client = *p.client;
  logging::info(kLog, "Connection established via '{}' to endpoint {}:{}", client.transport().to_string(),
                client.host().value_or(""), client.port());

  register_custom_channels(self, client);

  if (p.config) {
    p.automatic_reconnection = false;
    p.max_reconnection_count = kDefaultReconnectionCount;
    p.gateway_token_provider.reset();
    p.reconnection_token_provider.reset();
    p.config->fields.connected_endpoint = endpoint;

    if (!endpoint.gateway_auth_token) {
      logging::warn(kLog, "Token refresher disabled");
    } else {
      start_gateway_token_refresher(self, client, endpoint);
      apply_reconnection_policy(self, client);
      arm_reconnection(self, client);
    }
  }

  hook_printer(self, client);
}

}  // namespace viewer::connection::detail
