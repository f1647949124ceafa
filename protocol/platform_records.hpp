/*
 * Describes the platform, settings and network data exchanged with the web page, as plain structs
 * followed by tables that tie their members to JSON keys. Some structs are payloads of
 * RTCChannelMessage in their own right; others, such as UserSettings and NetworkConfig, travel
 * inside one of those. A member and its table entry belong together, since the table is what names
 * the member on the wire. Payloads carry no tag, so changing a key can also change which
 * alternative a received payload matches.
 */
#pragma once

// Platform, settings, network-check, DNS and registration-code records of the page bridge.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/codec.hpp"
#include "protocol/bridge_enums.hpp"

namespace corvanes::protocol {

// Pairs an authentication type with a strategy; both read Unknown until they are set.
struct AuthCapability {
  AuthType auth_type = AuthType::Unknown;
  AuthStrategy auth_strategy = AuthStrategy::Unknown;
};

// The defaults state no proxy, no listed protocols and no IPv4 fallback, so a sender has to fill
// in whatever applies.
struct PlatformSettings {
  ProxyType proxy_type = ProxyType::NoProxy;
  std::vector<std::string> supported_protocols;
  bool is_support_ipv4_fallback = false;
};

struct PlatformDetailsResponse {
  std::string version;
  std::string platform;
  std::string platform_version;
  std::string device_id;
  std::vector<AuthCapability> auth_capabilities;
  PlatformSettings platform_settings;
};

// Every member is optional, which keeps a setting that was not given distinct from one given as an
// empty text.
struct UserSettings {
  std::optional<std::string> registration_code;
  std::optional<std::string> metrics_endpoint;
  std::optional<std::string> region_endpoint;
  std::optional<std::string> web_client_endpoint;
  std::optional<std::string> metrics_ipv6endpoint;
};

struct UpdateSettingsRequest {
  UserSettings user_settings;
};

// One protocol with the ports to check for it; the 16-bit type covers the whole port range up to
// 65535.
struct NetworkConfig {
  std::string protocol;
  std::vector<std::uint16_t> ports;
};

// All groups apply to the one hostname: two groups of three ports each ask about six ports on the
// same host.
struct HealthCheckRequest {
  std::string hostname;
  std::vector<NetworkConfig> network_config;
};

// The outcome for a single port. It starts as unhealthy, so success has to be set explicitly.
struct NetworkConnectivityResult {
  std::uint16_t port = 0;
  bool is_healthy = false;
};

// Results are split into two lists by transport because an entry holds only its port, not its
// protocol. The round trips are optional, so a missing value stays distinct from 0, and neither
// can exceed 65535.
struct HealthCheckResponse {
  std::vector<NetworkConnectivityResult> tcp_connectivity;
  std::vector<NetworkConnectivityResult> udp_connectivity;
  std::optional<std::uint16_t> tcp_round_trip;
  std::optional<std::uint16_t> udp_round_trip;
};

struct ResolveDnsRequest {
  std::string domain;
  std::string record_type;
};

// Repeats the domain and record type of the query beside the answers; raw_records is the one
// member that sets it apart from ResolveDnsRequest.
struct ResolveDnsResponse {
  std::string domain;
  std::string record_type;
  std::vector<std::string> raw_records;
};

// The local and the admin remember-me settings are kept as two flags; nothing here combines them
// or ranks one above the other.
struct RegistrationCode {
  std::string name;
  std::string alias;
  std::string region_key;
  bool is_remember_me_local_setting = false;
  bool is_remember_me_admin_setting = false;
};

// The list sits in an object under its own key, unlike the matching request, which is a bare empty
// array.
struct MigrateRegistrationCodesResponse {
  std::vector<RegistrationCode> registration_codes;
};

struct DisplayQuenNochURLResult {
  std::string url;
};

// Starts as not authenticated, so a result that nobody filled in does not report success.
struct BrokerAuthenticationResult {
  bool is_authenticated = false;
};

}  // namespace corvanes::protocol

namespace corvanes::json {

// In each entry the member's own name comes first and its JSON key second, so renaming a member
// must leave the second text alone.
CORVANES_JSON_RECORD(protocol::AuthCapability, "AuthCapability", field("auth_type", "AuthType", &R::auth_type),
                     field("auth_strategy", "AuthStrategy", &R::auth_strategy));
// The key isSupportIpv4Fallback begins with a small letter, unlike its neighbours; that spelling
// is part of the wire format.
CORVANES_JSON_RECORD(protocol::PlatformSettings, "PlatformSettings", field("proxy_type", "ProxyType", &R::proxy_type),
                     field("supported_protocols", "SupportedProtocols", &R::supported_protocols),
                     field("is_support_ipv4_fallback", "isSupportIpv4Fallback", &R::is_support_ipv4_fallback));
CORVANES_JSON_RECORD(protocol::PlatformDetailsResponse, "PlatformDetailsResponse",
                     field("version", "Version", &R::version), field("platform", "Platform", &R::platform),
                     field("platform_version", "PlatformVersion", &R::platform_version),
                     field("device_id", "DeviceId", &R::device_id),
                     field("auth_capabilities", "AuthCapabilities", &R::auth_capabilities),
                     field("platform_settings", "PlatformSettings", &R::platform_settings));
// Two keys differ from their members by more than letter case: metrics_endpoint travels as
// MetricEndpoint and metrics_ipv6endpoint as MetricIPv6Endpoint, both without the "s".
CORVANES_JSON_RECORD(protocol::UserSettings, "UserSettings",
                     field("registration_code", "RegistrationCode", &R::registration_code),
                     field("metrics_endpoint", "MetricEndpoint", &R::metrics_endpoint),
                     field("region_endpoint", "RegionEndpoint", &R::region_endpoint),
                     field("web_client_endpoint", "WebClientEndpoint", &R::web_client_endpoint),
                     field("metrics_ipv6endpoint", "MetricIPv6Endpoint", &R::metrics_ipv6endpoint));
// The settings are nested one level down, as in {"UserSettings":{"RegionEndpoint":"..."}}.
CORVANES_JSON_RECORD(protocol::UpdateSettingsRequest, "UpdateSettingsRequest",
                     field("user_settings", "UserSettings", &R::user_settings));
CORVANES_JSON_RECORD(protocol::NetworkConfig, "NetworkConfig", field("protocol", "Protocol", &R::protocol),
                     field("ports", "Ports", &R::ports));
CORVANES_JSON_RECORD(protocol::HealthCheckRequest, "HealthCheckRequest", field("hostname", "Hostname", &R::hostname),
                     field("network_config", "NetworkConfig", &R::network_config));
CORVANES_JSON_RECORD(protocol::NetworkConnectivityResult, "NetworkConnectivityResult", field("port", "Port", &R::port),
                     field("is_healthy", "IsHealthy", &R::is_healthy));
CORVANES_JSON_RECORD(protocol::HealthCheckResponse, "HealthCheckResponse",
                     field("tcp_connectivity", "TcpConnectivity", &R::tcp_connectivity),
                     field("udp_connectivity", "UdpConnectivity", &R::udp_connectivity),
                     field("tcp_round_trip", "TcpRoundTrip", &R::tcp_round_trip),
                     field("udp_round_trip", "UdpRoundTrip", &R::udp_round_trip));
CORVANES_JSON_RECORD(protocol::ResolveDnsRequest, "ResolveDnsRequest", field("domain", "Domain", &R::domain),
                     field("record_type", "RecordType", &R::record_type));
CORVANES_JSON_RECORD(protocol::ResolveDnsResponse, "ResolveDnsResponse", field("domain", "Domain", &R::domain),
                     field("record_type", "RecordType", &R::record_type),
                     field("raw_records", "RawRecords", &R::raw_records));
CORVANES_JSON_RECORD(protocol::RegistrationCode, "RegistrationCode", field("name", "Name", &R::name),
                     field("alias", "Alias", &R::alias), field("region_key", "RegionKey", &R::region_key),
                     field("is_remember_me_local_setting", "IsRememberMeLocalSetting",
                           &R::is_remember_me_local_setting),
                     field("is_remember_me_admin_setting", "IsRememberMeAdminSetting",
                           &R::is_remember_me_admin_setting));
CORVANES_JSON_RECORD(protocol::MigrateRegistrationCodesResponse, "MigrateRegistrationCodesResponse",
                     field("registration_codes", "RegistrationCodes", &R::registration_codes));
// The key is URL in capitals, not Url as the style of the other keys would suggest.
CORVANES_JSON_RECORD(protocol::DisplayQuenNochURLResult, "DisplayQuenNochURLResult", field("url", "URL", &R::url));
CORVANES_JSON_RECORD(protocol::BrokerAuthenticationResult, "BrokerAuthenticationResult",
                     field("is_authenticated", "IsAuthenticated", &R::is_authenticated));

}  // namespace corvanes::json
