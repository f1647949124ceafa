#pragma once

// The client's settings schemas and their keys.

namespace corvanes::config::settings {

inline constexpr const char* kProxySchema = "com.ostrel.corvanesclient.proxy";
inline constexpr const char* kStreamingSchema = "com.ostrel.corvanesclient.yrpstreaming";
inline constexpr const char* kRegistrationDetailsSchema = "com.ostrel.corvanesclient.registrationdetails";
inline constexpr const char* kProgramsSchema = "com.ostrel.corvanesclient.programs";

// Proxy schema: "type" (enumeration none 0, system 1, custom 2), "proxy-address", "proxy-port".
inline constexpr const char* kProxyType = "type";
inline constexpr const char* kProxyAddress = "proxy-address";
inline constexpr const char* kProxyPort = "proxy-port";
// Streaming schema: "type" (enumeration auto 0, websocket 1, other 2), "use-proxy-for-tcp".
inline constexpr const char* kStreamingType = "type";
inline constexpr const char* kUseProxyForTcp = "use-proxy-for-tcp";
// Registration-details schema.
inline constexpr const char* kRegistrationCode = "registration-code";
inline constexpr const char* kWebClientUrl = "webclient-url";
inline constexpr const char* kRegionEndpoint = "region-endpoint";
inline constexpr const char* kMetricEndpoint = "metric-endpoint";
inline constexpr const char* kMetricEndpointIpv6DualStack = "metric-endpoint-ipv6-dual-stack";
// Programs schema: the smart-card PKCS#11 module.
inline constexpr const char* kPkcs11Module = "pkcs11-module";
// Programs schema: the streaming viewer and the PCoIP client.
inline constexpr const char* kVyxclientProgram = "vyxclient";
inline constexpr const char* kPcoipclientProgram = "pcoipclient";

}  // namespace corvanes::config::settings
