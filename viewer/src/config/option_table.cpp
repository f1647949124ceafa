/*
 * Holds the table of main command-line options and registers it with a GApplication. Integer rows
 * take a detour: read_integer_option checks and stores each value in a static map during the
 * parse, and hand_over_integer_options then moves the map into the options dictionary. The
 * remaining rows are packed by GLib itself. The map is shared by these functions without a lock,
 * so registration, parse and hand-over must follow one another on one thread.
 */
#include "viewer/src/config/option_table.hpp"

#include <glib.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <variant>

namespace viewer::config {

namespace {

constexpr GOptionArg kNone = G_OPTION_ARG_NONE;
constexpr GOptionArg kString = G_OPTION_ARG_STRING;
// Rows of these two types are the ones registered through the callback. The choice between them
// also sets the accepted range and the type of the dictionary value.
constexpr GOptionArg kInt = G_OPTION_ARG_INT;
constexpr GOptionArg kInt64 = G_OPTION_ARG_INT64;

// clang-format off
constexpr auto kMainOptions = std::to_array<MainOption>({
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

static_assert(kMainOptions.size() == 40);

// GLib puts an integer main option into the options dictionary only when its value is not 0, so
// a given 0 would be lost. The integer options are therefore read through a callback, which keeps
// every given value, and the handler of "handle-local-options" (which runs before the
// application's own) puts them into the dictionary with the types GLib uses (i, x): the local
// options and a command line forwarded to another instance both carry them.
//
// One command line is parsed at a time, on the main thread, and only by the process's own
// application: the values wait here between the parse and the hand-over.
std::map<std::string, std::variant<std::int32_t, std::int64_t>, std::less<>>& given_integers() {
  // Keyed by long option name, so an option given twice keeps its last value. Which alternative
  // the variant holds decides the dictionary type later.
  static std::map<std::string, std::variant<std::int32_t, std::int64_t>, std::less<>> values;
  return values;
}

// The returned pointer refers to the static table and stays valid for the whole run; null means
// that no row has this name.
const MainOption* find_option(std::string_view long_name) {
  for (const MainOption& option : kMainOptions)
    if (long_name == option.long_name) return &option;
  return nullptr;
}

// Reads the value as GLib reads an integer option (C syntax: decimal, 0x hexadecimal, 0 octal),
// with GLib's own messages.
gboolean read_integer_option(const gchar* option_name, const gchar* value, gpointer, GError** error) {
  // GLib passes the name as typed in the option's long form, with its dashes: "--web-port" is
  // looked up as "web-port". A short form would arrive as a dash and one letter and not be found
  // here, which works because no integer row has a short name.
  std::string_view name = option_name;
  if (name.starts_with("--")) name.remove_prefix(2);
  const MainOption* option = find_option(name);
  if (!option) {
    g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_UNKNOWN_OPTION, "Unknown option %s", option_name);
    return FALSE;
  }
  char* end = nullptr;
  // The conversion functions set errno on failure but do not reset it on success, so an ERANGE
  // left by an earlier call would otherwise refuse a good value.
  errno = 0;
  const bool wide = option->arg == kInt64;
  // Base 0 selects the C syntax by prefix: "0x1F" gives 31 and "010" gives 8.
  const std::int64_t read = wide ? g_ascii_strtoll(value, &end, 0) : std::strtol(value, &end, 0);
  // An empty value needs its own test, since the conversion leaves end at the terminating NUL and
  // the value would pass as 0. For "12ab" end stops at "a", which refuses the text.
  if (*value == '\0' || *end != '\0') {
    g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                g_dgettext("glib20", "Cannot parse integer value \u201c%s\u201d for %s"), value, option_name);
    return FALSE;
  }
  // Where long has 64 bits, strtol reads "3000000000" without ERANGE; the cast to 32 bits then
  // gives -1294967296, which differs from the value read, so it is refused. Where long has 32
  // bits, ERANGE catches it. The 64-bit options rely on ERANGE alone.
  if (errno == ERANGE || (!wide && static_cast<std::int32_t>(read) != read)) {
    g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                g_dgettext("glib20", "Integer value \u201c%s\u201d for %s out of range"), value, option_name);
    return FALSE;
  }
  if (wide) {
    given_integers()[option->long_name] = read;
  } else {
    // The range test above makes this cast lossless. It also selects the 32-bit alternative of the
    // variant, which the hand-over turns into type "i".
    given_integers()[option->long_name] = static_cast<std::int32_t>(read);
  }
  return TRUE;
}

// Runs after a successful parse and before GLib acts on the options, so later readers of the
// dictionary find the integers beside the values GLib packed.
gint hand_over_integer_options(GApplication*, GVariantDict* options, gpointer) {
  for (const auto& [name, value] : given_integers()) {
    // The new variant has a floating reference, which the insertion below takes over, so nothing
    // has to be released here.
    GVariant* packed = std::holds_alternative<std::int64_t>(value) ? g_variant_new_int64(std::get<std::int64_t>(value))
                                                                   : g_variant_new_int32(std::get<std::int32_t>(value));
    g_variant_dict_insert_value(options, name.c_str(), packed);
  }
  given_integers().clear();
  // A negative result tells GLib to go on with its normal processing; 0 or more would end the run
  // with that number as exit status.
  return -1;
}

}  // namespace

// The span views the static table, so it needs no owner and lists the rows in table order.
std::span<const MainOption> main_options() noexcept { return kMainOptions; }

// Has to be called before the application parses its command line, and before the application
// connects its own "handle-local-options" handler, because handlers run in the order they were
// connected.
void add_main_options(GApplication* application) {
  for (const MainOption& option : kMainOptions) {
    // G_OPTION_REMAINING is the empty string, so an empty long name marks the row that collects
    // the URIs and files.
    const bool remaining = option.long_name[0] == '\0';
    // An empty message is gettext's key for the catalogue header, so translating it could put that
    // header into the help text.
    const char* description = option.description[0] ? g_dgettext(kTextDomain, option.description) : "";
    const char* arg_description = option.arg_description;
    // Other rows keep their argument text untranslated, as it lists words to be typed, such as
    // "websocket|quic".
    if (remaining && arg_description) arg_description = g_dgettext(kTextDomain, arg_description);
    const GOptionFlags flags = option.hidden ? G_OPTION_FLAG_HIDDEN : G_OPTION_FLAG_NONE;
    // GLib reads the array up to an entry whose long name is null, which the value-initialized
    // second element supplies. Since the first entry carries its own target, the callback, GLib
    // does not pack its value into the dictionary.
    if (option.arg == kInt || option.arg == kInt64) {
      // The same entry as GLib makes of it, but for where the value goes.
      const GOptionEntry entries[] = {{option.long_name, option.short_name, flags, G_OPTION_ARG_CALLBACK,
                                       reinterpret_cast<gpointer>(&read_integer_option), description, arg_description},
                                      GOptionEntry{}};
      g_application_add_main_option_entries(application, entries);
      continue;
    }
    // Without a target of their own, these options are packed into the dictionary by GLib. A
    // switch that was not given has no entry there, so a reader can tell it from one that was.
    g_application_add_main_option(application, option.long_name, option.short_name, flags, option.arg, description,
                                  arg_description);
  }
  // Values of an earlier application's parse that never reached a dictionary are not this one's.
  given_integers().clear();
  g_signal_connect(application, "handle-local-options", G_CALLBACK(hand_over_integer_options), nullptr);
}

}  // namespace viewer::config
