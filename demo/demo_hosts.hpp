#pragma once

// The demo service's names. Its domain is under the reserved top-level domain "test", which is
// never delegated on the internet, so that a client trusting the demo certificate for these host
// names trusts it for no real host.

#include <array>
#include <string_view>

#include "sdk/include/vyx-standin/demo.h"

namespace corvanes::demo {

inline constexpr std::string_view kDemoServiceDomain = "corvanes-demo.test";

// The web client (its stages) and the hosted sign-in page of the demo service.
inline constexpr std::string_view kWebClientHost = "prod.client.corvanes-demo.test";
inline constexpr std::string_view kSignInHost = "signin.quennoch.corvanes-demo.test";
inline constexpr std::array<std::string_view, 5> kDemoHosts = {
    kWebClientHost,
    "beta.client.corvanes-demo.test",
    "gamma.client.corvanes-demo.test",
    "dev.client.corvanes-demo.test",
    kSignInHost,
};
// The names the demo certificate is made for.
inline constexpr std::array<std::string_view, 2> kDemoCertificateNames = {"*.client.corvanes-demo.test",
                                                                          "*.quennoch.corvanes-demo.test"};

// The streaming host, port and session of the demo's allocations: the SDK stand-in's built-in
// demo, which takes the token an allocation carries (the one definition both use).
inline constexpr std::string_view kStreamHost = VYX_STANDIN_DEMO_HOST;
inline constexpr unsigned kStreamPort = VYX_STANDIN_DEMO_PORT;
inline constexpr std::string_view kStreamSession = VYX_STANDIN_DEMO_SESSION_1;
inline constexpr std::string_view kStreamTokenPrefix = VYX_STANDIN_DEMO_TOKEN_PREFIX;
inline constexpr std::string_view kStreamGatewayTokenPrefix = VYX_STANDIN_DEMO_GATEWAY_TOKEN_PREFIX;
static_assert(kStreamHost.substr(kStreamHost.find('.') + 1) == kDemoServiceDomain,
              "the stand-in's demo host is a host of the demo service's domain");

// The environment variable that names the demo certificate's PEM file for corvanesclient-demo.
inline constexpr const char* kDemoCertificateVariable = "CORVANES_DEMO_CERTIFICATE";

}  // namespace corvanes::demo
