#pragma once

// Text conversions shared by the command line, connection files and connection URIs. Each
// returns nothing for a text it refuses; the caller then leaves its field as it was.

#include <optional>
#include <string>
#include <string_view>

#include "vyx/enums.hpp"
#include "vyx/proxy.hpp"

namespace viewer::config {

// Whether `c` has the Unicode White_Space property (U+0085 and the other separators included).
bool is_unicode_white_space(gunichar c) noexcept;
// `text` without Unicode white space at either end; text that is not UTF-8 is left whole.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

// Split at ",", each part trimmed, joined again with ","; empty parts stay. Never refused.
std::string normalize_comma_list(std::string_view text);
// The comma list, kept only when the SDK accepts it as a list of KQT ALPN versions.
std::optional<std::string> parse_kqt_alpn_versions(std::string_view text);
// Lower-cased: "quic" and "websocket"; "auto" and everything else refused.
std::optional<vyx::TransportSelection> parse_transport_selection(std::string_view text);
// Lower-cased: "strict", "accept-untrusted"/"acceptuntrusted", "ask-user"/"askuser".
std::optional<vyx::CertificateValidationPolicy> parse_certificate_validation_policy(std::string_view text);
// Lower-cased: "hw"/"hardware", "sw"/"software", "glx"; "auto" and everything else refused.
std::optional<vyx::RendererType> parse_renderer_type(std::string_view text);
// Exact: "all" and "only-signed".
std::optional<vyx::ExtensionsManagerLoadPolicy> parse_extensions_load_policy(std::string_view text);
// "none", "system" or a proxy URI, as the SDK reads them.
std::optional<vyx::Proxy> parse_proxy(std::string_view text);
// Every "/" at the end removed.
std::string trim_trailing_slashes(std::string_view path);

}  // namespace viewer::config
