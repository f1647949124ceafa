#pragma once

// The endpoint rules of the connection road, without GTK: the endpoints made from the legacy
// host and ports, the transport filter of an extended list, mapping probe answers back onto the
// list, the ports each endpoint gives a client, and whether a failed attempt moves on to the next
// endpoint.

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/secret/secret_text.hpp"
#include "viewer/src/config/vyx_endpoint.hpp"
#include "vyx/enums.hpp"

namespace viewer::connection::endpoints {

// The form errors of the endpoint step, untranslated.
inline constexpr const char kMissingHost[] = "Insert a server hostname/address";
inline constexpr const char kMissingPort[] = "Insert a server port";

// The endpoints, or the form error that stopped them.
struct LegacyList {
  std::vector<config::VyxEndpoint> endpoints;
  const char* form_error = nullptr;
};

// The endpoints made from the legacy values: WebSocket gives one "TCP" endpoint on the web port;
// QUIC one "QUIC" endpoint (QUIC port, web port as its TCP port); Auto the "QUIC" endpoint
// followed by a "TCP" one made from it. A missing host, or a needed port of 0, gives the form
// error instead.
LegacyList legacy_endpoints(vyx::TransportSelection selection, const std::optional<std::string>& host,
                            std::uint16_t web_port, std::uint16_t quic_port,
                            const std::optional<corvanes::SecretText>& extension_data);

// The endpoints the selection keeps, order kept: all for Auto, exactly "TCP" for WebSocket,
// exactly "QUIC" for QUIC.
std::vector<config::VyxEndpoint> filter_by_selection(std::vector<config::VyxEndpoint> endpoints,
                                                     vyx::TransportSelection selection);

// Drops every "QUIC" endpoint whose TCP port is absent or not an unsigned 16-bit decimal (no
// client can be built for it), with a warning naming its host and port.
std::vector<config::VyxEndpoint> drop_unusable(std::vector<config::VyxEndpoint> endpoints);

// "host:port" split at the last colon; absent without a colon.
std::optional<std::pair<std::string, std::string>> split_target_host(std::string_view target_host);

// One probe answer: its target host and whether it was probed over QUIC.
struct ProbeAnswer {
  std::string target_host;
  bool quic = false;
};

// The endpoints of `unprobed` that the answers name, in the answers' order, found by one cursor
// that only moves forward; each endpoint the cursor passes over is logged.
std::vector<config::VyxEndpoint> map_back(const std::vector<config::VyxEndpoint>& unprobed,
                                          const std::vector<ProbeAnswer>& answers);

// What an endpoint gives a client: port, web port and transport. Absent when a port does not
// read as an unsigned 16-bit decimal.
struct ClientPorts {
  std::uint16_t port = 0;
  std::uint16_t web_port = 0;
  vyx::TransportType transport = vyx::TransportType::Websocket;
};
std::optional<ClientPorts> client_ports(const config::VyxEndpoint& endpoint);

// Reads an unsigned decimal that fits 16 bits ("+" allowed once in front, as endpoints allow).
std::optional<std::uint16_t> read_port(std::string_view text);

// Whether an attempt that failed with `domain`/`code` moves on to the next endpoint (the caller
// checks that one remains): a host not found, refused or timed out while not reconnecting, or
// an unavailable transport at any time.
bool moves_on(GQuark domain, int code, bool reconnecting);

}  // namespace viewer::connection::endpoints
