#include "viewer/src/config/option_table.hpp"

#include <glib.h>

#include <array>

namespace viewer::config {

namespace {

constexpr GOptionArg kNone = G_OPTION_ARG_NONE;
constexpr GOptionArg kString = G_OPTION_ARG_STRING;
constexpr GOptionArg kInt = G_OPTION_ARG_INT;
constexpr GOptionArg kInt64 = G_OPTION_ARG_INT64;

// clang-format off
constexpr auto kOptions = std::to_array<MainOption>({
  {"version", 'v', kNone, false, "Print version and exit", nullptr},
  {"log-level", 0, kString, false, "Control verbosity of the logs", "error|warning|info|debug"},
  {"log-max-file-size", 0, kInt64, true, "Maximum size in bytes of log file before rotation", nullptr},
  {"log-rotation-suffix", 0, kNone, true, "Type of suffix used when rotating logs", nullptr},
  {"presentation-mode", 0, kString, true, "Presentation to be used", "normal|kiosk"},
  {"metrics", 0, kString, false, "Where metrics should be reported", "logfile|console|carbon|none"},
  {"audio-playback-channels", 0, kInt, false, "Number of channels of the playback audio stream.", nullptr},
  {"audio-buffer-time", 0, kInt, true, "Audio buffer-time in ms.", nullptr},
  {"audio-buffer-time-avsync", 0, kInt, true, "Audio buffer-time when A/V Sync is active in ms.", nullptr},
  {"audio-frame-length", 0, kInt, true, "Audio frame-length in ms.", nullptr},
  {"enable-hidpi", 0, kNone, true, "Enable High Pixel Density if supported by the client.", nullptr},
  {"fullscreen", 0, kNone, false, "Start in full-screen mode", nullptr},
  {"use-all-monitors", 0, kNone, false, "Full-screen mode across all monitors.", nullptr},
  {"disable-qu", 0, kNone, true, "Disable quality updates.", nullptr},
  {"debug-layer", 0, kNone, true, "Draw a debug layer.", nullptr},
  {"disable-prompt-reconnect", 0, kNone, true, "Do not prompt the user for reconnection.", nullptr},
  {"auth-token", 0, kString, true, "Authentication token to use.", nullptr},
  {"extended-vyx-endpoints", 0, kString, true, "List of extended VYX endpoints.", nullptr},
  {"renderer-type", 0, kString, true, "Select the renderer type to use", "auto|software|hardware|glx"},
  {"disable-vaapi", 0, kNone, true, "Disable hardware rendering of Video Acceleration API (VA-API) surfaces.", nullptr},
  {"disable-hardware-decoder", 0, kNone, true, "Prefer the software decoder to the hardware one for H264.", nullptr},
  {"enable-yuv444-decoding", 0, kNone, true, "Prefer YUV444 colors if supported by the server.", nullptr},
  {"transport", 0, kString, false, "Specify the transport to use.", "websocket|quic"},
  {"web-port", 0, kInt, false, "Port to connect to for the WebSocket transport.", nullptr},
  {"quic-port", 0, kInt, false, "Port to connect to for the QUIC transport.", nullptr},
  {"kqt-alpn-versions", 0, kString, true,
   "Specify the KQT application protocol versions meant to be used during connection establishment. "
   "The argument is a comma separated list of versions. E.g., 'Value1[,Value2]*",
   "Kqt10|Kqt02Draft|Kqt01Draft|Vyx20Basic"},
  {"proxy", 0, kString, true,
   "Specify the proxy to be used during connection establishment. The argument is either 'none', "
   "'system', or an URL with the proxy address. E.g., 'http://proxy.corvanes.example:1234'",
   "none|system|<url>"},
  {"enable-unreliable-input", 0, kNone, true, "Enable preference for unreliable input (experimental feature)", nullptr},
  {"certificate-validation-policy", 0, kString, false, "Certificate validation policy", "strict|accept-untrusted|ask-user"},
  {"webcam-target-bitrate", 0, kInt, false, "Target webcam bitrate in kbps.", nullptr},
  {"custom-channels", 0, kString, true,
   "Specify the custom channels as comma-separated list of channel names with format namespace::name", nullptr},
  {"redirect-timezone", 0, kNone, true, "Enable timezone redirection", nullptr},
  {"extensions-load-policy", 0, kString, false, "Determines if extensions are checked for digital signatures or not",
   "only-signed|all"},
  {"extension-data", 0, kString, true, "Extension data to use.", nullptr},
  {"standalone", 's', kNone, false, "Run the application in standalone mode", nullptr},
  {"log-quic-stats", 0, kInt64, true, "Period for logging QUIC stats (in milliseconds)", nullptr},
  {"connection-failure-retry-attempts", 0, kInt, true,
   "Max number of attempts for automatic retry on connection requests in case of network failures", nullptr},
  {"connection-block-retry-attempts", 0, kInt, true,
   "Max number of attempts for automatic retry on connection requests in case of busy gateway", nullptr},
  {"disable-quic-probe", 0, kNone, true,
   "Whether QUIC probe to understand QUIC availability is disabled; if disabled, QUIC connection is tried "
   "directly, and fallback to Websocket happens on TransportError", nullptr},
  {G_OPTION_REMAINING, 0, G_OPTION_ARG_FILENAME_ARRAY, true, "",
   "[URI…(https://hostname:port#session-id)|FILE…(.vyx)]"},
});
// clang-format on

static_assert(kOptions.size() == 40);

}  // namespace

std::span<const MainOption> main_options() noexcept { return kOptions; }

void add_main_options(GApplication* application) {
  for (const MainOption& option : kOptions) {
    const bool remaining = option.long_name[0] == '\0';
    const char* description = option.description[0] ? g_dgettext(kTextDomain, option.description) : "";
    const char* arg_description = option.arg_description;
    if (remaining && arg_description) arg_description = g_dgettext(kTextDomain, arg_description);
    g_application_add_main_option(application, option.long_name, option.short_name,
                                  option.hidden ? G_OPTION_FLAG_HIDDEN : G_OPTION_FLAG_NONE, option.arg,
                                  description, arg_description);
  }
}

}  // namespace viewer::config
