#pragma once

// An alternative streaming endpoint, as the "extended-vyx-endpoints" option lists them in JSON.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/codec.hpp"
#include "common/secret/secret_text.hpp"

namespace viewer::config {

struct VyxEndpoint {
  std::string transport;
  std::string port;
  std::string hostname;
  // A secret: wiped when released, printed as "<redacted>".
  std::optional<corvanes::SecretText> gateway_auth_token;
  std::optional<std::string> tcp_port;
  std::optional<std::string> tcp_hostname;
  std::string ip_version;
  std::string gateway_type;

  // "QUIC" or "TCP", a decimal port 0 to 65535 (one leading "+" allowed), "IPv4" or "IPv6";
  // the first failed check is logged at info level.
  bool is_valid() const;
  // `VyxEndpoint { transport: "QUIC", ... }`, every field in order, the token redacted.
  std::string diagnostic_text() const;

  bool operator==(const VyxEndpoint&) const = default;
};

// The valid endpoints of `endpoints`, order kept; each invalid one is logged and dropped.
std::vector<VyxEndpoint> filter_valid_endpoints(std::vector<VyxEndpoint> endpoints);

// The JSON array of the option, read whole: one bad element fails it all, with the reader's
// message ("... at line L column C").
corvanes::Result<std::vector<VyxEndpoint>> read_endpoints(std::string_view json);

}  // namespace viewer::config

namespace corvanes::json {
CORVANES_JSON_RECORD(viewer::config::VyxEndpoint, "VyxEndpoint", field("transport", "transport", &R::transport),
                     field("port", "port", &R::port), field("hostname", "hostname", &R::hostname),
                     field("gateway_auth_token", "gateway_auth_token", &R::gateway_auth_token, "gatewayAuthToken"),
                     field("tcp_port", "tcp_port", &R::tcp_port, "tcpPort"),
                     field("tcp_hostname", "tcp_hostname", &R::tcp_hostname, "tcpHostname"),
                     field("ip_version", "ip_version", &R::ip_version, "ipVersion"),
                     field("gateway_type", "gateway_type", &R::gateway_type, "gatewayType"));
}  // namespace corvanes::json
