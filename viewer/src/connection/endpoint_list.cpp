/*
 * Makes, filters and reads the endpoints a connection attempt can use. The list comes from the
 * legacy host and ports or is passed in, and the filters keep its order, which is the order in
 * which moves_on lets a caller advance. Transports are compared with the exact texts "QUIC" and
 * "TCP". read_port is the one port parser, shared by drop_unusable and client_ports, so both judge
 * a QUIC endpoint's TCP port alike. No state is kept between calls.
 */
#include "viewer/src/connection/endpoint_list.hpp"

#include <vyx/vyx.h>

#include <charconv>

#include "viewer/src/logging/log.hpp"

namespace viewer::connection::endpoints {
namespace {

constexpr auto kLog = logging::Target::viewer("viewer::connection_viewer");

constexpr const char kQuic[] = "QUIC";
constexpr const char kTcp[] = "TCP";

// The TCP port and TCP hostname are not set here; legacy_endpoints adds them for QUIC.
config::VyxEndpoint endpoint(const char* transport, std::string port, std::string hostname,
                             const std::optional<corvanes::SecretText>& token) {
  config::VyxEndpoint e;
  e.transport = transport;
  e.port = std::move(port);
  e.hostname = std::move(hostname);
  e.gateway_auth_token = token;
  e.ip_version = "IPv4";
  e.gateway_type = "NLB";
  return e;
}

}  // namespace

LegacyList legacy_endpoints(vyx::TransportSelection selection, const std::optional<std::string>& host,
                            std::uint16_t web_port, std::uint16_t quic_port,
                            const std::optional<corvanes::SecretText>& extension_data) {
  LegacyList out;
  // The host is checked before the ports, so when both are missing the error is about the host.
  if (!host || host->empty()) {
    out.form_error = kMissingHost;
    return out;
  }
  // Only the web port is needed here, so a QUIC port of 0 is no error for WebSocket.
  if (selection == vyx::TransportSelection::Websocket) {
    if (web_port == 0) {
      out.form_error = kMissingPort;
      return out;
    }
    out.endpoints.push_back(endpoint(kTcp, std::to_string(web_port), *host, extension_data));
    return out;
  }
  // QUIC needs both ports, since its endpoint also carries the web port as its TCP port. With QUIC
  // port 8443 and web port 443, Auto gives "QUIC" on 8443 followed by "TCP" on 443.
  if (quic_port == 0 || web_port == 0) {
    out.form_error = kMissingPort;
    return out;
  }
  config::VyxEndpoint quic = endpoint(kQuic, std::to_string(quic_port), *host, extension_data);
  quic.tcp_port = std::to_string(web_port);
  quic.tcp_hostname = *host;
  out.endpoints.push_back(quic);
  if (selection == vyx::TransportSelection::Auto)
    out.endpoints.push_back(endpoint(kTcp, *quic.tcp_port, *quic.tcp_hostname, extension_data));
  return out;
}

std::vector<config::VyxEndpoint> filter_by_selection(std::vector<config::VyxEndpoint> endpoints,
                                                     vyx::TransportSelection selection) {
  if (selection == vyx::TransportSelection::Auto) return endpoints;
  // Auto has returned already, so a selection other than Quic keeps the "TCP" endpoints.
  const char* wanted = selection == vyx::TransportSelection::Quic ? kQuic : kTcp;
  std::vector<config::VyxEndpoint> kept;
  for (auto& e : endpoints)
    if (e.transport == wanted) kept.push_back(std::move(e));
  return kept;
}

std::vector<config::VyxEndpoint> drop_unusable(std::vector<config::VyxEndpoint> endpoints) {
  std::vector<config::VyxEndpoint> kept;
  for (auto& e : endpoints) {
    // Only the TCP port of a QUIC endpoint is tested. The endpoint's own port is first read in
    // client_ports, which can still give nothing.
    if (e.transport == kQuic && (!e.tcp_port || !read_port(*e.tcp_port))) {
      logging::warn(kLog, "Skipping QUIC endpoint {}:{} without a valid TCP port", e.hostname, e.port);
      continue;
    }
    kept.push_back(std::move(e));
  }
  return kept;
}

std::optional<std::pair<std::string, std::string>> split_target_host(std::string_view target_host) {
  // The last colon is used because the host may contain colons itself: "::1:8443" gives "::1" and
  // "8443".
  auto colon = target_host.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(target_host.substr(0, colon)), std::string(target_host.substr(colon + 1))};
}

std::vector<config::VyxEndpoint> map_back(const std::vector<config::VyxEndpoint>& unprobed,
                                          const std::vector<ProbeAnswer>& answers) {
  std::vector<config::VyxEndpoint> mapped;
  // The cursor is shared by all answers and never goes back, so the answers must follow the order
  // of the unprobed list. With endpoints A, B, C and answers A, C, the second answer passes over
  // B, logs it and takes C. An answer that matches nothing uses up the list, and later answers
  // then map to nothing.
  std::size_t cursor = 0;
  for (const ProbeAnswer& answer : answers) {
    auto parts = split_target_host(answer.target_host);
    std::string host = parts ? parts->first : answer.target_host;
    std::string port = parts ? parts->second : std::string();
    const char* literal = answer.quic ? kQuic : kTcp;
    while (cursor < unprobed.size()) {
      // The cursor advances before the comparison, so a matched endpoint is not offered to the
      // next answer and duplicates are used one at a time.
      const config::VyxEndpoint& e = unprobed[cursor++];
      if (e.transport == literal && e.hostname == host && e.port == port) {
        mapped.push_back(e);
        break;
      }
      logging::warn(kLog, "Reverse map in probe endpoint failed ({}:{} / {})", host, port, literal);
    }
  }
  return mapped;
}

std::optional<std::uint16_t> read_port(std::string_view text) {
  // std::from_chars does not accept a leading "+", so one is removed first. A second one still
  // fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "80x" stops early and "70000" is out of range, so both give
  // nothing. "0" is read as port 0.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<ClientPorts> client_ports(const config::VyxEndpoint& endpoint) {
  auto port = read_port(endpoint.port);
  if (!port) return std::nullopt;
  // A QUIC endpoint on 8443 with TCP port 443 gives 8443, 443 and Quic. Any other transport text
  // is treated as WebSocket, with its one port used for both fields.
  if (endpoint.transport == kQuic) {
    if (!endpoint.tcp_port) return std::nullopt;
    auto web = read_port(*endpoint.tcp_port);
    if (!web) return std::nullopt;
    return ClientPorts{*port, *web, vyx::TransportType::Quic};
  }
  return ClientPorts{*port, *port, vyx::TransportType::Websocket};
}

bool moves_on(GQuark domain, int code, bool reconnecting) {
  // An error code has meaning only within its domain, so the domain is compared first. An error
  // from any other domain does not move on.
  if (domain == vyx_protocol_error_quark()) return code == VYX_PROTOCOL_ERROR_TRANSPORT_UNAVAILABLE;
  if (domain == vyx_connection_error_quark())
    return !reconnecting && (code == VYX_CONNECTION_ERROR_HOST_NOT_FOUND || code == VYX_CONNECTION_ERROR_REFUSED ||
                             code == VYX_CONNECTION_ERROR_TIMED_OUT);
  return false;
}

}  // namespace viewer::connection::endpoints
