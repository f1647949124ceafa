#pragma once

// The viewer's long options that take a value, as the client needs to know them to read a viewer
// argument vector the way the viewer's option parser does: such an option takes the next word as
// its value whatever that word is ("--log-level --presentation-mode" sets the log level to
// "--presentation-mode"), unless it is written "--name=value"; and the word "--" ends the options,
// every later word being a connection target. The viewer's own option table is the source; its
// test checks that this list holds exactly its options that take a value.

#include <algorithm>
#include <array>
#include <string_view>

namespace corvanes::protocol {

inline constexpr std::array<std::string_view, 24> kViewerOptionsTakingAValue = {
    "log-level",
    "log-max-file-size",
    "presentation-mode",
    "metrics",
    "audio-playback-channels",
    "audio-buffer-time",
    "audio-buffer-time-avsync",
    "audio-frame-length",
    "auth-token",
    "extended-vyx-endpoints",
    "renderer-type",
    "transport",
    "web-port",
    "quic-port",
    "kqt-alpn-versions",
    "proxy",
    "certificate-validation-policy",
    "webcam-target-bitrate",
    "custom-channels",
    "extensions-load-policy",
    "extension-data",
    "log-quic-stats",
    "connection-failure-retry-attempts",
    "connection-block-retry-attempts",
};

// Whether the viewer's long option `name` (without its leading "--") takes a value.
inline bool viewer_option_takes_a_value(std::string_view name) {
  return std::find(kViewerOptionsTakingAValue.begin(), kViewerOptionsTakingAValue.end(), name) !=
         kViewerOptionsTakingAValue.end();
}

}  // namespace corvanes::protocol
