/*
 * Reads alternative streaming endpoints from JSON and sorts out the unusable ones. Parsing and
 * checking are separate steps: filter_valid_endpoints asks is_valid about each endpoint and moves
 * those that pass into a new list.
 */
#include "viewer/src/config/vyx_endpoint.hpp"

#include "viewer/src/logging/log.hpp"

namespace viewer::config {

namespace {

constexpr auto kEndpointLog = logging::Target::viewer("viewer::connection_config");

// Digits only after at most one "+", with a value of at most 65535.
bool is_port_text(std::string_view text) {
  // A lone "+" leaves nothing and fails below, while "+443" and "00443" pass.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Checked after each digit, so a long run of digits stops before the value can overflow:
    // "65536" fails at its last digit, when 6553 * 10 + 6 exceeds the limit.
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

bool VyxEndpoint::is_valid() const {
  // The comparison is exact, so "quic" fails.
  if (transport != "QUIC" && transport != "TCP") {
    logging::info(kEndpointLog, "Found VyxEndpoint not valid (transport '{}')", transport);
    return false;
  }
  if (!is_port_text(port)) {
    logging::info(kEndpointLog, "Found VyxEndpoint not valid (port '{}')", port);
    return false;
  }
  if (ip_version != "IPv4" && ip_version != "IPv6") {
    logging::info(kEndpointLog, "Found VyxEndpoint not valid (ip version '{}')", ip_version);
    return false;
  }
  return true;
}

std::string VyxEndpoint::diagnostic_text() const { return corvanes::json::debug_form(*this); }

std::vector<VyxEndpoint> filter_valid_endpoints(std::vector<VyxEndpoint> endpoints) {
  std::vector<VyxEndpoint> valid;
  valid.reserve(endpoints.size());
  for (auto& endpoint : endpoints) {
    if (endpoint.is_valid()) {
      valid.push_back(std::move(endpoint));
    } else {
      logging::info(kEndpointLog, "Endpoint {} is invalid. Discarded", endpoint.diagnostic_text());
    }
  }
  return valid;
}

corvanes::Result<std::vector<VyxEndpoint>> read_endpoints(std::string_view json) {
  return corvanes::json::from_text<std::vector<VyxEndpoint>>(json);
}

}  // namespace viewer::config
