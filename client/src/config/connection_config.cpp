/*
 * Decides which proxy and streaming transport a connection uses, combining a command-line override
 * with stored settings. Both from_command_line and from_options end in create, which opens the two
 * settings objects and fixes the override for the record's life. The stored values are read at
 * each query, so a later settings change shows in the next call unless an override hides it.
 */
#include "client/src/config/connection_config.hpp"

#include <string>

#include "client/src/config/option_names.hpp"
#include "client/src/config/settings_schemas.hpp"
#include "client/src/logging/log.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::config {
namespace {

constexpr auto kLog = logging::LogTarget::client("client::connection_config");

// Stored proxy "type" values.
constexpr gint kProxyTypeNone = 0;
constexpr gint kProxyTypeCustom = 2;

}  // namespace

glib::Shared<ConnectionConfig> ConnectionConfig::create(std::optional<protocol::ProxySetting> proxy_override) {
  return glib::Shared<ConnectionConfig>::make(ConnectionConfig{
      glib::open_settings(settings::kProxySchema),
      glib::open_settings(settings::kStreamingSchema),
      std::move(proxy_override),
  });
}

glib::Shared<ConnectionConfig> ConnectionConfig::from_command_line(GApplicationCommandLine* command_line) {
  // The dictionary belongs to the command line and is only borrowed for this call.
  return from_options(g_application_command_line_get_options_dict(command_line));
}

glib::Shared<ConnectionConfig> ConnectionConfig::from_options(GVariantDict* options) {
  logging::debug(kLog, "Parsing config from command line");
  std::optional<protocol::ProxySetting> proxy_override;
  // A value that is not a string comes back as null and counts as no override.
  glib::Unique<GVariant> proxy(g_variant_dict_lookup_value(options, option::kProxy, G_VARIANT_TYPE_STRING));
  if (proxy) {
    auto parsed = protocol::ProxySetting::parse(g_variant_get_string(proxy.get(), nullptr));
    // Text that fails to parse leaves the override empty, so the stored settings decide.
    if (parsed) proxy_override = std::move(parsed).value();
  }
  return create(std::move(proxy_override));
}

protocol::ProxySetting ConnectionConfig::resolve_proxy() const {
  // An override wins outright; no stored proxy value is mixed into it.
  if (proxy_override) return *proxy_override;

  gint type = g_settings_get_enum(proxy_settings.get(), settings::kProxyType);
  glib::Unique<gchar> address(g_settings_get_string(proxy_settings.get(), settings::kProxyAddress));
  glib::Unique<GVariant> port_value(g_settings_get_value(proxy_settings.get(), settings::kProxyPort));
  // The stored port 0 stands for none, as in the record.
  std::uint16_t port =
      g_variant_is_of_type(port_value.get(), G_VARIANT_TYPE_UINT16) ? g_variant_get_uint16(port_value.get()) : 0;

  if (type == kProxyTypeNone) return {std::nullopt, 0, protocol::ProxyKind::None};
  // Type 2 with address "proxy.local" and port 8080 gives an Http proxy with those values; type 2
  // with an empty address falls through to System, as does any type other than 0 and 2.
  if (type == kProxyTypeCustom && !address.view().empty())
    return {std::string(address.view()), port, protocol::ProxyKind::Http};
  return {std::nullopt, 0, protocol::ProxyKind::System};
}

protocol::StreamingTransport ConnectionConfig::streaming_transport() const {
  return protocol::streaming_transport_from_settings_enum(
      g_settings_get_enum(streaming_settings.get(), settings::kStreamingType));
}

GType connection_config_get_type() {
  static glib::TypeId id;
  return id.get([] { return glib::register_shared_boxed<ConnectionConfig>("ConnectionConfig"); });
}

}  // namespace corvanes::config
