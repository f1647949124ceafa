#pragma once

// The names of the client's command-line options, as they appear in the options dictionary.

namespace corvanes::config::option {

inline constexpr const char* kL3 = "l3";
inline constexpr const char* kL4 = "l4";
inline constexpr const char* kWebClient = "web-client";
inline constexpr const char* kClientOptions = "client-options";
// The remaining arguments (G_OPTION_REMAINING): launch URIs.
inline constexpr const char* kRemaining = "";
// Talk to an outside launcher over standard input and output.
inline constexpr const char* kEmbeddedMode = "embedded-mode";
// Looked up by the connection configuration; no option of the client produces it.
inline constexpr const char* kProxy = "proxy";

}  // namespace corvanes::config::option
