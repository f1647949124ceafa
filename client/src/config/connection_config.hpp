#pragma once

// The client's connection configuration: the effective proxy and the streaming transport,
// answered from the live settings at every call, plus a proxy the command line may impose.
// Boxed type "ConnectionConfig": a copy adds a reference to the same record.

#include <gio/gio.h>

#include <optional>

#include "common/glib/ref.hpp"
#include "common/glib/shared.hpp"
#include "protocol/proxy_setting.hpp"
#include "protocol/streaming_transport.hpp"

namespace corvanes::config {

struct ConnectionConfig {
  glib::Ref<GSettings> proxy_settings;      // "com.ostrel.corvanesclient.proxy"
  glib::Ref<GSettings> streaming_settings;  // "com.ostrel.corvanesclient.yrpstreaming"
  std::optional<protocol::ProxySetting> proxy_override;

  // A new record with settings objects of its own and the given override.
  static glib::Shared<ConnectionConfig> create(std::optional<protocol::ProxySetting> proxy_override = {});
  // A new record for one command line: the override comes from a "proxy" entry holding a
  // text that ProxySetting::parse accepts; anything else leaves it absent, silently.
  static glib::Shared<ConnectionConfig> from_command_line(GApplicationCommandLine* command_line);
  static glib::Shared<ConnectionConfig> from_options(GVariantDict* options);

  // The override when present; else from the stored proxy settings: none, custom with its
  // address and port (0: no port), or the desktop's settings (also for a custom proxy
  // without an address).
  protocol::ProxySetting resolve_proxy() const;
  // From the stored streaming "type": 0 Auto, 1 WebSocket, anything else Other.
  protocol::StreamingTransport streaming_transport() const;
};

GType connection_config_get_type();

}  // namespace corvanes::config
