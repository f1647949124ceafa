/*
 * Gathers connection settings from command-line options, a connection file and a URI into one set
 * of optional fields, which the getters at the end answer from, with GSettings behind them for
 * fields left unset. Each source walks its own constant table: a row's reader yields a Raw, apply
 * skips an empty one, and the row's store function converts the value and writes the field. A
 * source overwrites only the fields it supplies, so the order of the apply calls decides which
 * value wins. Row order within a table matters too, because target_port reads one field and writes
 * two that other rows also touch.
 */
#include "viewer/src/config/connection_config.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "viewer/src/config/conversions.hpp"
#include "viewer/src/config/proxy_password_store.hpp"
#include "viewer/src/logging/log.hpp"
#include "vyx/connection_file.hpp"
#include "vyx/connection_url.hpp"
#include "vyx/global.hpp"

namespace viewer::config {

namespace {

constexpr auto kLog = logging::Target::viewer("viewer::connection_config");

constexpr std::string_view kFromCommandLine = "command line";
constexpr std::string_view kFromFile = "connection file";
constexpr std::string_view kFromUri = "URI";

// Logged in place of a secret's value, so the log tells that the field was set and by which
// source, but not to what.
constexpr std::string_view kRedacted = "<redacted>";

template <class T>
void log_set(std::string_view field, const T& value, std::string_view source) {
  logging::debug(kLog, "Set {} to {} from {}", field, value, source);
}

// Overload resolution prefers this function to the template above when the value is a proxy, so
// the generic store functions can call log_set without knowing the field's type.
void log_set(std::string_view field, const vyx::Proxy& proxy, std::string_view source) {
  logging::debug(kLog, "Set {} to {} from {}", field, proxy.to_string(), source);
}

// The settings' string list joined with ",".
std::string joined_list(GSettings* settings, const char* key) {
  // Both calls return memory this function owns. The list {"a", "b"} gives "a,b"; an empty list
  // gives an empty text, which custom_channels() reports as no value.
  corvanes::glib::Unique<gchar*> items(g_settings_get_strv(settings, key));
  corvanes::glib::Unique<gchar> joined(g_strjoinv(",", items.get()));
  return joined.get();
}

std::uint32_t settings_u32(GSettings* settings, const char* key) {
  corvanes::glib::Unique<GVariant> value(g_settings_get_value(settings, key));
  // g_variant_get_uint32 may only be called on a value of that type, so a key declared with
  // another type reads as 0. The key itself must exist in the schema: GSettings aborts the program
  // on an unknown one.
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return 0;
  return g_variant_get_uint32(value.get());
}

// ---- field tables
//
// Each source (options, connection file, URI) has one table: a row per field it sets, in the
// order it applies them. A row names where the source holds the value, how it is read, the field's
// name in the log line and how the field is stored.

using Fields = ConnectionConfig::Fields;

// A value as a source yields it: nothing, a text (plain texts and secrets alike), a number, a flag
// or a proxy the source assembled itself.
using Raw = std::variant<std::monostate, corvanes::SecretText, std::int64_t, bool, vyx::Proxy>;

// Stores the value in its field and logs the change.
using Store = void (*)(ConnectionConfig& config, std::string_view field, Raw& raw, std::string_view from);

// The view points into `raw` and lasts no longer than it does, so a conversion has to return a
// value that owns its text.
std::string_view text_of(const Raw& raw) { return std::get<corvanes::SecretText>(raw).as_str(); }

template <class T>
const T& logged(const std::optional<T>& value) {
  // The store functions call this right after assigning the field, so the optional is known to
  // hold a value.
  return *value;
}
// A field that is a plain bool and not an optional lands here, which lets the flag template serve
// both kinds.
bool logged(bool value) { return value; }

// The conversion for texts stored unchanged; it makes the owning copy the field needs.
std::string as_string(std::string_view text) { return std::string(text); }

// A text converted to the field's value.
template <auto Member, auto Convert>
void text(ConnectionConfig& config, std::string_view field, Raw& raw, std::string_view from) {
  // The log line reads the field back, so it shows the converted value and not the text the source
  // gave.
  config.fields.*Member = Convert(text_of(raw));
  log_set(field, logged(config.fields.*Member), from);
}

// A text parsed to the field's value; a text that does not parse changes nothing.
template <auto Member, auto Parse>
void parsed(ConnectionConfig& config, std::string_view field, Raw& raw, std::string_view from) {
  // A bad text thus leaves an earlier source's value in force, or the getter's fallback if there
  // was none, and writes no "Set" line.
  if (auto value = Parse(text_of(raw))) {
    config.fields.*Member = std::move(*value);
    log_set(field, logged(config.fields.*Member), from);
  }
}

// A secret, logged redacted.
template <auto Member>
void secret(ConnectionConfig& config, std::string_view field, Raw& raw, std::string_view from) {
  // The secret is moved out of `raw`, which apply owns and does not use again, so no second copy
  // is made here.
  config.fields.*Member = std::move(std::get<corvanes::SecretText>(raw));
  log_set(field, kRedacted, from);
}

// T is the type inside the field's optional, so one template serves integer fields of different
// widths; the readers widen their numbers to 64 bits on the way in.
template <auto Member>
void number(ConnectionConfig& config, std::string_view field, Raw& raw, std::string_view from) {
  using T = typename std::remove_reference_t<decltype(config.fields.*Member)>::value_type;
  config.fields.*Member = static_cast<T>(std::get<std::int64_t>(raw));
  log_set(field, logged(config.fields.*Member), from);
}

// A flag; `Negated` when the source says the opposite of the field (disable-… for enable_…).
template <auto Member, bool Negated = false>
void flag(ConnectionConfig& config, std::string_view field, Raw& raw, std::string_view from) {
  // With Negated, a true "disable-vaapi" stores false in enable_vaapi, and an explicit false
  // stores true. An absent option never gets here, so it does not count as false.
  const bool value = std::get<bool>(raw);
  config.fields.*Member = Negated ? !value : value;
  log_set(field, logged(config.fields.*Member), from);
}

// The same without a log line.
template <auto Member>
void unlogged_flag(ConnectionConfig& config, std::string_view, Raw& raw, std::string_view) {
  config.fields.*Member = std::get<bool>(raw);
}

// Serves the connection file, where the proxy is spread over several keys. The command line gives
// it as a single text, which goes through `parsed` with parse_proxy.
void proxy(ConnectionConfig& config, std::string_view field, Raw& raw, std::string_view from) {
  config.fields.proxy = std::move(std::get<vyx::Proxy>(raw));
  log_set(field, *config.fields.proxy, from);
}

// A target's single port: the web port, and the QUIC port too unless the transport (set, else the
// settings') is TCP only.
void target_port(ConnectionConfig& config, std::string_view, Raw& raw, std::string_view from) {
  Fields& f = config.fields;
  const auto value = static_cast<std::uint16_t>(static_cast<std::uint32_t>(std::get<std::int64_t>(raw)));
  f.web_port = value;
  log_set("web_port", value, from);
  // A transport stored by an earlier row or an earlier source counts here, so the tables list the
  // transport row ahead of the port row. With Auto or Quic in force, port 8443 sets both ports to
  // 8443; with any other transport the QUIC port keeps what it had.
  const std::int32_t transport = f.transport_selection
                                     ? f.transport_selection->raw()
                                     : g_settings_get_enum(config.state_connection_settings(), "transport");
  if (transport == vyx::TransportSelection::Auto || transport == vyx::TransportSelection::Quic) {
    f.quic_port = value;
    log_set("quic_port", value, from);
  }
}

// ---- options dictionary

Raw option_text(GVariantDict* options, const char* name) {
  // The lookup returns null both for an absent option and for one of another type, so either
  // leaves the field alone.
  corvanes::glib::Unique<GVariant> value(g_variant_dict_lookup_value(options, name, G_VARIANT_TYPE_STRING));
  if (!value) return {};
  return corvanes::SecretText(g_variant_get_string(value.get(), nullptr));
}

// Zero is a value here, unlike in file_port and the URI's port: "web-port" 0 sets the field to 0.
Raw option_int(GVariantDict* options, const char* name) {
  corvanes::glib::Unique<GVariant> value(g_variant_dict_lookup_value(options, name, G_VARIANT_TYPE_INT32));
  if (!value) return {};
  return std::int64_t{g_variant_get_int32(value.get())};
}

// Needed beside option_int because the lookup matches the exact type: a 64-bit option would not be
// found as INT32.
Raw option_int64(GVariantDict* options, const char* name) {
  corvanes::glib::Unique<GVariant> value(g_variant_dict_lookup_value(options, name, G_VARIANT_TYPE_INT64));
  if (!value) return {};
  return std::int64_t{g_variant_get_int64(value.get())};
}

Raw option_flag(GVariantDict* options, const char* name) {
  corvanes::glib::Unique<GVariant> value(g_variant_dict_lookup_value(options, name, G_VARIANT_TYPE_BOOLEAN));
  if (!value) return {};
  // gboolean is an int; without the comparison the result would become the variant's number
  // alternative, and the flag store would throw when it asks for a bool.
  return g_variant_get_boolean(value.get()) != FALSE;
}

// `field` is only the name for the log line. Where the value lands is fixed by the member in the
// store's template arguments, so a new row has to name the same field in both places.
struct OptionRow {
  const char* name;
  Raw (*read)(GVariantDict* options, const char* name);
  std::string_view field;
  Store store;
};

// The reader and the store of a row must agree on the kind of value: option_text goes with text,
// parsed or secret, option_int and option_int64 with number, option_flag with a flag store. The
// compiler does not check this pairing; a mismatch throws std::bad_variant_access once the option
// is given.
constexpr OptionRow kOptionRows[] = {
    {"transport", option_text, "transport_selection", parsed<&Fields::transport_selection, parse_transport_selection>},
    {"web-port", option_int, "web_port", number<&Fields::web_port>},
    {"quic-port", option_int, "quic_port", number<&Fields::quic_port>},
    {"custom-channels", option_text, "custom_channels", text<&Fields::custom_channels, normalize_comma_list>},
    {"kqt-alpn-versions", option_text, "kqt_alpn_versions",
     parsed<&Fields::kqt_alpn_versions, parse_kqt_alpn_versions>},
    {"proxy", option_text, "proxy", parsed<&Fields::proxy, parse_proxy>},
    {"certificate-validation-policy", option_text, "certificate_validation_policy",
     parsed<&Fields::certificate_validation_policy, parse_certificate_validation_policy>},
    {"auth-token", option_text, "auth_token", secret<&Fields::auth_token>},
    {"extended-vyx-endpoints", option_text, "extended_vyx_endpoints", secret<&Fields::extended_vyx_endpoints>},
    {"extension-data", option_text, "extension_data", secret<&Fields::extension_data>},
    {"disable-prompt-reconnect", option_flag, "prompt_reconnect", flag<&Fields::prompt_reconnect, true>},
    {"fullscreen", option_flag, "fullscreen", flag<&Fields::fullscreen>},
    {"use-all-monitors", option_flag, "use_all_monitors", unlogged_flag<&Fields::use_all_monitors>},
    {"enable-hidpi", option_flag, "enable_high_pixel_density", flag<&Fields::enable_high_pixel_density>},
    {"disable-qu", option_flag, "enable_qu", flag<&Fields::enable_qu, true>},
    {"enable-unreliable-input", option_flag, "enable_unreliable_input", flag<&Fields::enable_unreliable_input>},
    {"renderer-type", option_text, "renderer_type", parsed<&Fields::renderer_type, parse_renderer_type>},
    {"debug-layer", option_flag, "debug_layer", flag<&Fields::debug_layer>},
    {"enable-yuv444-decoding", option_flag, "enable_yuv444_decoding", flag<&Fields::enable_yuv444_decoding>},
    {"disable-vaapi", option_flag, "enable_vaapi", flag<&Fields::enable_vaapi, true>},
    {"disable-hardware-decoder", option_flag, "enable_hardware_decoder", flag<&Fields::enable_hardware_decoder, true>},
    {"audio-playback-channels", option_int, "audio_playback_channels", number<&Fields::audio_playback_channels>},
    {"audio-buffer-time", option_int, "audio_buffer_time_msec", number<&Fields::audio_buffer_time_msec>},
    {"audio-buffer-time-avsync", option_int, "audio_buffer_time_avsync_msec",
     number<&Fields::audio_buffer_time_avsync_msec>},
    {"audio-frame-length", option_int, "audio_frame_length", number<&Fields::audio_frame_length>},
    {"webcam-target-bitrate", option_int, "webcam_target_bitrate", number<&Fields::webcam_target_bitrate>},
    {"redirect-timezone", option_flag, "redirect_timezone", flag<&Fields::redirect_timezone>},
    {"extensions-load-policy", option_text, "extensions_load_policy",
     parsed<&Fields::extensions_load_policy, parse_extensions_load_policy>},
    {"log-quic-stats", option_int64, "log_quic_stats_period_ms", number<&Fields::log_quic_stats_period_ms>},
    {"connection-failure-retry-attempts", option_int, "connection_failure_retry_attempts",
     number<&Fields::connection_failure_retry_attempts>},
    {"connection-block-retry-attempts", option_int, "connection_block_retry_attempts",
     number<&Fields::connection_block_retry_attempts>},
    {"disable-quic-probe", option_flag, "enable_quic_probe", flag<&Fields::enable_quic_probe, true>},
};

// ---- connection file

constexpr std::string_view kConnect = "connect";
constexpr std::string_view kOptions = "options";
constexpr std::string_view kDebug = "debug";

Raw file_text(const vyx::ConnectionFile& keys, std::string_view group, const char* key) {
  if (auto text = keys.string(group, key)) return std::move(*text);
  return {};
}

// The token under its key, else under the key's older spelling.
Raw file_token(const vyx::ConnectionFile& keys, std::string_view group, const char* key) {
  Raw raw = file_text(keys, group, key);
  // Only a missing key leads to the second lookup, so when a file has both spellings the one named
  // in the row wins.
  if (std::holds_alternative<std::monostate>(raw)) raw = file_text(keys, group, "authToken");
  return raw;
}

// A port; 0 stands for none.
Raw file_port(const vyx::ConnectionFile& keys, std::string_view group, const char* key) {
  // With port 0 in the file the row is skipped, and an earlier source's port or the getter's
  // fallback stays in force.
  if (auto port = keys.int_(group, key); port && *port != 0) return std::int64_t{*port};
  return {};
}

Raw file_flag(const vyx::ConnectionFile& keys, std::string_view group, const char* key) {
  if (auto value = keys.boolean(group, key)) return *value;
  return {};
}

// The proxy of the type under `key` with the host, port, user and password beside it.
Raw file_proxy(const vyx::ConnectionFile& keys, std::string_view group, const char* key) {
  auto type_text = keys.string(group, key);
  // The type key decides whether the file has a proxy at all: a host or user without it is
  // ignored, and the proxy field keeps its value.
  if (!type_text) return {};
  const vyx::ProxyType type = vyx::Proxy::parse_proxy_type(type_text->as_str());
  auto host = keys.string(group, "proxyhost");
  auto port = keys.int_(group, "proxyport");
  auto user = keys.string(group, "proxyuser");
  auto password = keys.string(group, "proxypassword");
  // Keeps a missing key apart from an empty text. The views borrow from the optionals above, which
  // live until the function returns and so outlast the call to new_.
  auto view = [](const std::optional<corvanes::SecretText>& text) -> vyx::OptionalText {
    if (!text) return std::nullopt;
    return text->as_str();
  };
  return vyx::Proxy::new_(type, view(host), static_cast<std::uint16_t>(port.value_or(0)), view(user), view(password));
}

// The key is handed to the reader, which may look at others too: file_proxy reads four more,
// file_token an older spelling.
struct FileRow {
  std::string_view group;
  const char* key;
  Raw (*read)(const vyx::ConnectionFile& keys, std::string_view group, const char* key);
  std::string_view field;
  Store store;
};

// Order matters at the top: "transport" comes before "port" because target_port consults it, and
// "webport" and "quicport" come after so that they override the common port. With transport Auto,
// port 8443 and quicport 9443 give web port 8443 and QUIC port 9443.
constexpr FileRow kFileRows[] = {
    {kConnect, "transport", file_text, "transport_selection",
     parsed<&Fields::transport_selection, parse_transport_selection>},
    {kConnect, "host", file_text, "host", text<&Fields::host, as_string>},
    {kConnect, "port", file_port, "web_port", target_port},
    {kConnect, "webport", file_port, "web_port", number<&Fields::web_port>},
    {kConnect, "quicport", file_port, "quic_port", number<&Fields::quic_port>},
    {kConnect, "weburlpath", file_text, "web_url_path", text<&Fields::web_url_path, trim_trailing_slashes>},
    {kConnect, "user", file_text, "username", text<&Fields::username, as_string>},
    {kConnect, "password", file_text, "password", secret<&Fields::password>},
    {kConnect, "sessionid", file_text, "session_id", text<&Fields::session_id, as_string>},
    {kConnect, "authtoken", file_token, "auth_token", secret<&Fields::auth_token>},
    {kConnect, "extensiondata", file_text, "extension_data", secret<&Fields::extension_data>},
    {kConnect, "kqtalpnversions", file_text, "kqt_alpn_versions",
     parsed<&Fields::kqt_alpn_versions, parse_kqt_alpn_versions>},
    {kConnect, "proxytype", file_proxy, "proxy", proxy},
    {kConnect, "certificatevalidationpolicy", file_text, "certificate_validation_policy",
     parsed<&Fields::certificate_validation_policy, parse_certificate_validation_policy>},
    {kOptions, "promptreconnect", file_flag, "prompt_reconnect", flag<&Fields::prompt_reconnect>},
    {kOptions, "fullscreen", file_flag, "fullscreen", flag<&Fields::fullscreen>},
    {kOptions, "useallmonitors", file_flag, "use_all_monitors", flag<&Fields::use_all_monitors>},
    {kOptions, "enablehidpi", file_flag, "enable_high_pixel_density", flag<&Fields::enable_high_pixel_density>},
    {kOptions, "disablequ", file_flag, "enable_qu", flag<&Fields::enable_qu, true>},
    {kOptions, "enableyuv444decoding", file_flag, "enable_yuv444_decoding", flag<&Fields::enable_yuv444_decoding>},
    {kDebug, "disablevaapi", file_flag, "enable_vaapi", flag<&Fields::enable_vaapi, true>},
    {kDebug, "disablehardwaredecoder", file_flag, "enable_hardware_decoder",
     flag<&Fields::enable_hardware_decoder, true>},
    {kDebug, "renderertype", file_text, "renderer_type", parsed<&Fields::renderer_type, parse_renderer_type>},
    {kDebug, "debuglayer", file_flag, "debug_layer", flag<&Fields::debug_layer>},
    {kOptions, "enableunreliableinput", file_flag, "enable_unreliable_input", flag<&Fields::enable_unreliable_input>},
    {kOptions, "customchannels", file_text, "custom_channels", text<&Fields::custom_channels, normalize_comma_list>},
    {kOptions, "redirecttimezone", file_flag, "redirect_timezone", flag<&Fields::redirect_timezone>},
    {kOptions, "extensionsloadpolicy", file_text, "extensions_load_policy",
     parsed<&Fields::extensions_load_policy, parse_extensions_load_policy>},
};

// ---- URI

Raw as_raw(std::optional<std::string> text) {
  if (!text) return {};
  return corvanes::SecretText(*text);
}
Raw as_raw(std::optional<corvanes::SecretText> text) {
  if (!text) return {};
  return std::move(*text);
}
// A port; 0 stands for none.
Raw as_raw(std::uint32_t port) {
  // Lets a getter that returns a bare number still say that the URI has no port, so the row is
  // skipped.
  if (port == 0) return {};
  return std::int64_t{port};
}

template <auto Getter>
Raw url_part(const vyx::ConnectionUrl& url) {
  // The getter's return type picks the as_raw overload: an optional text, an optional secret or a
  // port number.
  return as_raw((url.*Getter)());
}

// No key is needed, since the getter is already a template argument of the reader.
struct UriRow {
  Raw (*read)(const vyx::ConnectionUrl& url);
  std::string_view field;
  Store store;
};

// Transport again precedes the port, and web_port follows it to override. No row sets the QUIC
// port by itself; it comes from target_port alone. With transport Auto, port 8443 and web port
// 9443 give web port 9443 and QUIC port 8443.
constexpr UriRow kUriRows[] = {
    {url_part<&vyx::ConnectionUrl::transport>, "transport_selection",
     parsed<&Fields::transport_selection, parse_transport_selection>},
    {url_part<&vyx::ConnectionUrl::host>, "host", text<&Fields::host, as_string>},
    {url_part<&vyx::ConnectionUrl::port>, "web_port", target_port},
    {url_part<&vyx::ConnectionUrl::web_port>, "web_port", number<&Fields::web_port>},
    {url_part<&vyx::ConnectionUrl::path>, "web_url_path", text<&Fields::web_url_path, trim_trailing_slashes>},
    {url_part<&vyx::ConnectionUrl::username>, "username", text<&Fields::username, as_string>},
    {url_part<&vyx::ConnectionUrl::password>, "password", secret<&Fields::password>},
    {url_part<&vyx::ConnectionUrl::session_id>, "session_id", text<&Fields::session_id, as_string>},
    {url_part<&vyx::ConnectionUrl::auth_token>, "auth_token", secret<&Fields::auth_token>},
    {url_part<&vyx::ConnectionUrl::gateway_token>, "extension_data", secret<&Fields::extension_data>},
};

// Skipping an empty Raw means that a source without a value never erases one set before. `raw` is
// taken by value so that the store may move a secret or a proxy out of it.
void apply(ConnectionConfig& config, std::string_view field, Store store, Raw raw, std::string_view from) {
  if (!std::holds_alternative<std::monostate>(raw)) store(config, field, raw, from);
}

}  // namespace

// The fallback covers a key declared with a type other than UINT16. A stored 0 is returned as 0.
std::uint16_t settings_u16(GSettings* settings, const char* key, std::uint16_t fallback) {
  corvanes::glib::Unique<GVariant> value(g_settings_get_value(settings, key));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT16)) return fallback;
  return g_variant_get_uint16(value.get());
}

// The settings objects stay with the config and the getters read them at each call, so a setting
// changed later still takes effect for a field that no source has set.
ConnectionConfig::ConnectionConfig()
    : state_connection_(corvanes::glib::open_settings(kStateConnectionSchema)),
      display_(corvanes::glib::open_settings(kDisplaySchema)),
      audio_(corvanes::glib::open_settings(kAudioSchema)),
      proxy_(corvanes::glib::open_settings(kProxySchema)),
      extensions_(corvanes::glib::open_settings(kExtensionsSchema)) {}

// ---- command line

void ConnectionConfig::apply_command_line(GApplicationCommandLine* command_line) {
  // The dictionary belongs to the command line object and is only borrowed here, so it is not
  // released.
  apply_options(g_application_command_line_get_options_dict(command_line));
}

void ConnectionConfig::apply_options(GVariantDict* options) {
  logging::debug(kLog, "Parsing config from command line");
  for (const OptionRow& row : kOptionRows)
    apply(*this, row.field, row.store, row.read(options, row.name), kFromCommandLine);
}

// ---- connection targets

corvanes::Result<void> ConnectionConfig::apply_connection_file(GFile* file) {
  logging::debug(kLog, "Parsing config from connection file");
  auto keys = vyx::ConnectionFile::new_();
  // A file that does not load returns before the first row, leaving the config untouched. Once it
  // has loaded, a value that does not parse skips its own row and the call still succeeds.
  if (auto loaded = keys.load(file); !loaded) return loaded.error();
  for (const FileRow& row : kFileRows)
    apply(*this, row.field, row.store, row.read(keys, row.group, row.key), kFromFile);
  return {};
}

void ConnectionConfig::apply_uri(std::string_view text) {
  logging::debug(kLog, "Parsing config from URI");
  auto url = vyx::ConnectionUrl::parse(text);
  // A text that is not a connection URL changes nothing, and the caller is not told.
  if (!url) return;
  for (const UriRow& row : kUriRows) apply(*this, row.field, row.store, row.read(*url), kFromUri);
}

corvanes::Result<void> ConnectionConfig::save_connection_file(GFile* file) const {
  // Writes what is needed to find the target again. The password, the token and the extension data
  // are left out, so no secret field goes into the file.
  auto keys = vyx::ConnectionFile::new_();
  constexpr std::string_view connect = "connect";
  const auto& f = fields;
  if (f.host) keys.set_string(connect, "host", *f.host);
  // A field set to 0 writes no port and does not fall back to the settings; only an unset field
  // does. Unset with 8443 in the settings writes port 8443. When the file is read back, "port"
  // goes through target_port and so may set the QUIC port too.
  if (f.web_port) {
    if (*f.web_port != 0) keys.set_int(connect, "port", *f.web_port);
  } else if (std::uint16_t setting = settings_u16(state_connection_.get(), "web-port", kFallbackPort); setting != 0) {
    keys.set_int(connect, "port", setting);
  }
  if (f.session_id) keys.set_string(connect, "sessionid", *f.session_id);
  if (f.username) keys.set_string(connect, "user", *f.username);
  // Trimmed here as well, because `fields` can be assigned without passing through a table row.
  if (f.web_url_path) keys.set_string(connect, "weburlpath", trim_trailing_slashes(*f.web_url_path));
  return keys.save(file);
}

// ---- endpoints and secrets

std::vector<VyxEndpoint> ConnectionConfig::extended_endpoints() const {
  if (!fields.extended_vyx_endpoints) return {};
  // The option is stored as raw text and parsed at each call, so malformed JSON shows up here and
  // not when the option is applied. It then gives an empty list, the same as no option at all.
  auto endpoints = read_endpoints(fields.extended_vyx_endpoints->as_str());
  if (!endpoints) {
    logging::warn(kLog, "Failed to parse extended-vyx-endpoints from JSON: {}", endpoints.error().message);
    return {};
  }
  return filter_valid_endpoints(std::move(endpoints.value()));
}

void ConnectionConfig::set_auth_token(std::optional<std::string_view> token) {
  // No token clears the field; an empty text still counts as a token that is set.
  if (token)
    fields.auth_token.emplace(*token);
  else
    fields.auth_token.reset();
}

void ConnectionConfig::set_password(std::optional<std::string_view> password) {
  // Follows set_auth_token: nullopt clears, an empty text is stored.
  if (password)
    fields.password.emplace(*password);
  else
    fields.password.reset();
}

// Resets the fields that belong to one target, so that the next one does not inherit its
// credentials or ports. Ports and transport given on the command line go too, and their getters
// then answer from the settings. The proxy, display, audio and retry fields stay.
void ConnectionConfig::clear_target() {
  auto& f = fields;
  f.host.reset();
  f.web_url_path.reset();
  f.session_id.reset();
  f.username.reset();
  f.password.reset();
  f.auth_token.reset();
  f.extension_data.reset();
  f.transport_selection.reset();
  f.web_port.reset();
  f.quic_port.reset();
}

// ---- getters

vyx::TransportSelection ConnectionConfig::transport_selection() const {
  if (fields.transport_selection) return *fields.transport_selection;
  return vyx::TransportSelection::from_raw(g_settings_get_enum(state_connection_.get(), "transport"));
}

std::uint16_t ConnectionConfig::web_port() const {
  // A field holding 0 is returned as it is; the settings are asked only when the field is unset.
  if (fields.web_port) return *fields.web_port;
  return settings_u16(state_connection_.get(), "web-port", kFallbackPort);
}

std::uint16_t ConnectionConfig::quic_port() const {
  if (fields.quic_port) return *fields.quic_port;
  return settings_u16(state_connection_.get(), "quic-port", kFallbackPort);
}

std::optional<std::string> ConnectionConfig::custom_channels() const {
  std::string list =
      fields.custom_channels ? *fields.custom_channels : joined_list(state_connection_.get(), "custom-channels");
  // Tested after the choice of source: a field holding an empty text hides the settings' list and
  // yields no value.
  if (list.empty()) return std::nullopt;
  return list;
}

std::optional<std::string> ConnectionConfig::kqt_alpn_versions() const {
  std::string list =
      fields.kqt_alpn_versions ? *fields.kqt_alpn_versions : joined_list(state_connection_.get(), "kqt-alpn-versions");
  // The settings' list has not been through parse_kqt_alpn_versions as a source's text has, so
  // validity is checked here for both. A list that fails counts as none.
  if (!vyx::is_valid_kqt_alpn_versions(list)) return std::nullopt;
  return list;
}

vyx::Proxy ConnectionConfig::proxy() const {
  // A proxy from a source replaces the settings' proxy as a whole: no part is filled in from the
  // settings, and the password store is not asked.
  if (fields.proxy) return *fields.proxy;
  const ProxyIdentity identity = proxy_identity_from_settings(proxy_.get());
  auto text_or_none = [](std::string_view text) -> vyx::OptionalText {
    // A string setting cannot be null, so an empty one stands for a value not given.
    if (text.empty()) return std::nullopt;
    return text;
  };
  // Without "require-password" no credentials go to the proxy; the stored user name (and the
  // keyring's password) stay for when it is ticked again.
  if (!g_settings_get_boolean(proxy_.get(), "require-password")) {
    return vyx::Proxy::new_(identity.type, text_or_none(identity.host), identity.port, std::nullopt, std::nullopt);
  }
  // The password comes from the keyring store (or, where the keyring could not take the old
  // settings value, from that value held in memory for this run); never from the key itself.
  std::optional<corvanes::SecretText> password = ProxyPasswordStore::instance().password_for(identity);
  // The password goes in as a view into the local above, which therefore has to live until the
  // call is done.
  return vyx::Proxy::new_(identity.type, text_or_none(identity.host), identity.port, text_or_none(identity.username),
                          password ? text_or_none(password->as_str()) : std::nullopt);
}

std::uint32_t ConnectionConfig::audio_frame_length() const {
  const std::uint32_t length = fields.audio_frame_length ? static_cast<std::uint32_t>(*fields.audio_frame_length)
                                                         : settings_u32(audio_.get(), "frame-length");
  // Rounds up to the next of 10, 20, 40 and 60, with 60 as the ceiling: 15 gives 20, 45 and 100
  // give 60. Zero passes through unchanged. A negative field turns into a large unsigned number
  // and ends as 60.
  if (length == 0) return 0;
  if (length <= 10) return 10;
  if (length <= 20) return 20;
  if (length <= 40) return 40;
  return 60;
}

std::uint32_t ConnectionConfig::audio_playback_channels() const {
  const std::uint32_t channels = fields.audio_playback_channels
                                     ? static_cast<std::uint32_t>(*fields.audio_playback_channels)
                                     : settings_u32(audio_.get(), "playback-channels");
  // Values from 0 to 8 pass unchanged; 12 gives 8 and a warning. A negative field wraps to a large
  // number in the cast above and is capped the same way.
  if (channels <= 8) return channels;
  logging::warn(kLog, "Unsupported audio-playback-channels={}, using 8", channels);
  return 8;
}

vyx::ExtensionsManagerLoadPolicy ConnectionConfig::extensions_load_policy() const {
  if (fields.extensions_load_policy) return *fields.extensions_load_policy;
  return vyx::ExtensionsManagerLoadPolicy::from_raw(g_settings_get_enum(extensions_.get(), "load-policy"));
}

}  // namespace viewer::config
