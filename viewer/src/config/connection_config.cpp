#include "viewer/src/config/connection_config.hpp"

#include <fmt/format.h>

#include <utility>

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

constexpr auto kLog = log::Target::viewer("viewer::connection_config");

constexpr std::string_view kFromCommandLine = "command line";
constexpr std::string_view kFromFile = "connection file";
constexpr std::string_view kFromUri = "URI";

constexpr std::string_view kRedacted = "<redacted>";

template <class T>
void log_set(std::string_view field, const T& value, std::string_view source) {
  log::debug(kLog, "Set {} to {} from {}", field, value, source);
}

void log_set(std::string_view field, const vyx::Proxy& proxy, std::string_view source) {
  log::debug(kLog, "Set {} to {} from {}", field, proxy.to_string(), source);
}

// The settings' string list joined with ",".
std::string joined_list(GSettings* settings, const char* key) {
  corvanes::glib::Unique<gchar*> items(g_settings_get_strv(settings, key));
  corvanes::glib::Unique<gchar> joined(g_strjoinv(",", items.get()));
  return joined.get();
}

std::uint32_t settings_u32(GSettings* settings, const char* key) {
  corvanes::glib::Unique<GVariant> value(g_settings_get_value(settings, key));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return 0;
  return g_variant_get_uint32(value.get());
}

// ---- options dictionary

std::optional<std::string> option_text(GVariantDict* options, const char* name) {
  corvanes::glib::Unique<GVariant> value(g_variant_dict_lookup_value(options, name, G_VARIANT_TYPE_STRING));
  if (!value) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

// The same for a secret: the dictionary's own copy is GLib's; ours is wiped.
std::optional<corvanes::SecretText> option_secret(GVariantDict* options, const char* name) {
  corvanes::glib::Unique<GVariant> value(g_variant_dict_lookup_value(options, name, G_VARIANT_TYPE_STRING));
  if (!value) return std::nullopt;
  return corvanes::SecretText(g_variant_get_string(value.get(), nullptr));
}

std::optional<std::int32_t> option_int(GVariantDict* options, const char* name) {
  corvanes::glib::Unique<GVariant> value(g_variant_dict_lookup_value(options, name, G_VARIANT_TYPE_INT32));
  if (!value) return std::nullopt;
  return g_variant_get_int32(value.get());
}

std::optional<std::int64_t> option_int64(GVariantDict* options, const char* name) {
  corvanes::glib::Unique<GVariant> value(g_variant_dict_lookup_value(options, name, G_VARIANT_TYPE_INT64));
  if (!value) return std::nullopt;
  return g_variant_get_int64(value.get());
}

std::optional<bool> option_flag(GVariantDict* options, const char* name) {
  corvanes::glib::Unique<GVariant> value(g_variant_dict_lookup_value(options, name, G_VARIANT_TYPE_BOOLEAN));
  if (!value) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

std::string plain(const corvanes::SecretText& text) { return std::string(text.as_str()); }

}  // namespace

std::uint16_t settings_u16(GSettings* settings, const char* key, std::uint16_t fallback) {
  corvanes::glib::Unique<GVariant> value(g_settings_get_value(settings, key));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT16)) return fallback;
  return g_variant_get_uint16(value.get());
}

ConnectionConfig::ConnectionConfig()
    : state_connection_(corvanes::glib::open_settings(kStateConnectionSchema)),
      display_(corvanes::glib::open_settings(kDisplaySchema)),
      audio_(corvanes::glib::open_settings(kAudioSchema)),
      proxy_(corvanes::glib::open_settings(kProxySchema)),
      extensions_(corvanes::glib::open_settings(kExtensionsSchema)) {}

// ---- command line

void ConnectionConfig::apply_command_line(GApplicationCommandLine* command_line) {
  apply_options(g_application_command_line_get_options_dict(command_line));
}

void ConnectionConfig::apply_options(GVariantDict* options) {
  constexpr auto from = kFromCommandLine;
  log::debug(kLog, "Parsing config from command line");
  auto& f = fields;

  if (auto text = option_text(options, "transport")) {
    if (auto transport = parse_transport_selection(*text)) {
      f.transport_selection = *transport;
      log_set("transport_selection", *transport, from);
    }
  }
  if (auto port = option_int(options, "web-port")) {
    f.web_port = static_cast<std::uint16_t>(*port);
    log_set("web_port", *f.web_port, from);
  }
  if (auto port = option_int(options, "quic-port")) {
    f.quic_port = static_cast<std::uint16_t>(*port);
    log_set("quic_port", *f.quic_port, from);
  }
  if (auto text = option_text(options, "custom-channels")) {
    f.custom_channels = normalize_comma_list(*text);
    log_set("custom_channels", *f.custom_channels, from);
  }
  if (auto text = option_text(options, "kqt-alpn-versions")) {
    if (auto list = parse_kqt_alpn_versions(*text)) {
      f.kqt_alpn_versions = std::move(*list);
      log_set("kqt_alpn_versions", *f.kqt_alpn_versions, from);
    }
  }
  if (auto text = option_secret(options, "proxy")) {
    if (auto proxy = parse_proxy(text->as_str())) {
      f.proxy = std::move(*proxy);
      log_set("proxy", *f.proxy, from);
    }
  }
  if (auto text = option_text(options, "certificate-validation-policy")) {
    if (auto policy = parse_certificate_validation_policy(*text)) {
      f.certificate_validation_policy = *policy;
      log_set("certificate_validation_policy", *policy, from);
    }
  }
  if (auto token = option_secret(options, "auth-token")) {
    f.auth_token = std::move(*token);
    log_set("auth_token", kRedacted, from);
  }
  if (auto text = option_secret(options, "extended-vyx-endpoints")) {
    f.extended_vyx_endpoints = std::move(*text);
    log_set("extended_vyx_endpoints", kRedacted, from);
  }
  if (auto data = option_secret(options, "extension-data")) {
    f.extension_data = std::move(*data);
    log_set("extension_data", kRedacted, from);
  }
  if (auto flag = option_flag(options, "disable-prompt-reconnect")) {
    f.prompt_reconnect = !*flag;
    log_set("prompt_reconnect", *f.prompt_reconnect, from);
  }
  if (auto flag = option_flag(options, "fullscreen")) {
    f.fullscreen = *flag;
    log_set("fullscreen", *flag, from);
  }
  // Stored without a line.
  if (auto flag = option_flag(options, "use-all-monitors")) f.use_all_monitors = *flag;
  if (auto flag = option_flag(options, "enable-hidpi")) {
    f.enable_high_pixel_density = *flag;
    log_set("enable_high_pixel_density", *flag, from);
  }
  if (auto flag = option_flag(options, "disable-qu")) {
    f.enable_qu = !*flag;
    log_set("enable_qu", *f.enable_qu, from);
  }
  if (auto flag = option_flag(options, "enable-unreliable-input")) {
    f.enable_unreliable_input = *flag;
    log_set("enable_unreliable_input", *flag, from);
  }
  if (auto text = option_text(options, "renderer-type")) {
    if (auto renderer = parse_renderer_type(*text)) {
      f.renderer_type = *renderer;
      log_set("renderer_type", *renderer, from);
    }
  }
  if (auto flag = option_flag(options, "debug-layer")) {
    f.debug_layer = *flag;
    log_set("debug_layer", *flag, from);
  }
  if (auto flag = option_flag(options, "enable-yuv444-decoding")) {
    f.enable_yuv444_decoding = *flag;
    log_set("enable_yuv444_decoding", *flag, from);
  }
  if (auto flag = option_flag(options, "disable-vaapi")) {
    f.enable_vaapi = !*flag;
    log_set("enable_vaapi", *f.enable_vaapi, from);
  }
  if (auto flag = option_flag(options, "disable-hardware-decoder")) {
    f.enable_hardware_decoder = !*flag;
    log_set("enable_hardware_decoder", *f.enable_hardware_decoder, from);
  }
  struct IntOption {
    const char* option;
    std::string_view field;
    std::optional<std::int32_t> Fields::*member;
  };
  static constexpr IntOption kAudio[] = {
      {"audio-playback-channels", "audio_playback_channels", &Fields::audio_playback_channels},
      {"audio-buffer-time", "audio_buffer_time_msec", &Fields::audio_buffer_time_msec},
      {"audio-buffer-time-avsync", "audio_buffer_time_avsync_msec", &Fields::audio_buffer_time_avsync_msec},
      {"audio-frame-length", "audio_frame_length", &Fields::audio_frame_length},
      {"webcam-target-bitrate", "webcam_target_bitrate", &Fields::webcam_target_bitrate},
  };
  for (const auto& option : kAudio) {
    if (auto value = option_int(options, option.option)) {
      f.*option.member = *value;
      log_set(option.field, *value, from);
    }
  }
  if (auto flag = option_flag(options, "redirect-timezone")) {
    f.redirect_timezone = *flag;
    log_set("redirect_timezone", *flag, from);
  }
  if (auto text = option_text(options, "extensions-load-policy")) {
    if (auto policy = parse_extensions_load_policy(*text)) {
      f.extensions_load_policy = *policy;
      log_set("extensions_load_policy", *policy, from);
    }
  }
  if (auto period = option_int64(options, "log-quic-stats")) {
    f.log_quic_stats_period_ms = *period;
    log_set("log_quic_stats_period_ms", *period, from);
  }
  static constexpr IntOption kRetries[] = {
      {"connection-failure-retry-attempts", "connection_failure_retry_attempts",
       &Fields::connection_failure_retry_attempts},
      {"connection-block-retry-attempts", "connection_block_retry_attempts", &Fields::connection_block_retry_attempts},
  };
  for (const auto& option : kRetries) {
    if (auto value = option_int(options, option.option)) {
      f.*option.member = *value;
      log_set(option.field, *value, from);
    }
  }
  if (auto flag = option_flag(options, "disable-quic-probe")) {
    f.enable_quic_probe = !*flag;
    log_set("enable_quic_probe", f.enable_quic_probe, from);
  }
}

// ---- connection targets

std::int32_t ConnectionConfig::effective_transport_raw() const {
  if (fields.transport_selection) return fields.transport_selection->raw();
  return g_settings_get_enum(state_connection_.get(), "transport");
}

void ConnectionConfig::apply_target_port(std::uint32_t port, std::string_view source) {
  const auto value = static_cast<std::uint16_t>(port);
  fields.web_port = value;
  log_set("web_port", value, source);
  const std::int32_t transport = effective_transport_raw();
  if (transport == vyx::TransportSelection::Auto || transport == vyx::TransportSelection::Quic) {
    fields.quic_port = value;
    log_set("quic_port", value, source);
  }
}

corvanes::Result<void> ConnectionConfig::apply_connection_file(GFile* file) {
  constexpr auto from = kFromFile;
  log::debug(kLog, "Parsing config from connection file");
  auto keys = vyx::ConnectionFile::new_();
  if (auto loaded = keys.load(file); !loaded) return loaded.error();
  auto& f = fields;
  constexpr std::string_view connect = "connect";
  constexpr std::string_view options = "options";
  constexpr std::string_view debug = "debug";

  if (auto text = keys.string(connect, "transport")) {
    if (auto transport = parse_transport_selection(text->as_str())) {
      f.transport_selection = *transport;
      log_set("transport_selection", *transport, from);
    }
  }
  if (auto text = keys.string(connect, "host")) {
    f.host = plain(*text);
    log_set("host", *f.host, from);
  }
  if (auto port = keys.int_(connect, "port"); port && *port != 0) apply_target_port(static_cast<std::uint32_t>(*port), from);
  if (auto port = keys.int_(connect, "webport"); port && *port != 0) {
    f.web_port = static_cast<std::uint16_t>(*port);
    log_set("web_port", *f.web_port, from);
  }
  if (auto port = keys.int_(connect, "quicport"); port && *port != 0) {
    f.quic_port = static_cast<std::uint16_t>(*port);
    log_set("quic_port", *f.quic_port, from);
  }
  if (auto text = keys.string(connect, "weburlpath")) {
    f.web_url_path = trim_trailing_slashes(text->as_str());
    log_set("web_url_path", *f.web_url_path, from);
  }
  if (auto text = keys.string(connect, "user")) {
    f.username = plain(*text);
    log_set("username", *f.username, from);
  }
  if (auto secret = keys.string(connect, "password")) {
    f.password = std::move(*secret);
    log_set("password", kRedacted, from);
  }
  if (auto text = keys.string(connect, "sessionid")) {
    f.session_id = plain(*text);
    log_set("session_id", *f.session_id, from);
  }
  auto token = keys.string(connect, "authtoken");
  if (!token) token = keys.string(connect, "authToken");
  if (token) {
    f.auth_token = std::move(*token);
    log_set("auth_token", kRedacted, from);
  }
  if (auto data = keys.string(connect, "extensiondata")) {
    f.extension_data = std::move(*data);
    log_set("extension_data", kRedacted, from);
  }
  if (auto text = keys.string(connect, "kqtalpnversions")) {
    if (auto list = parse_kqt_alpn_versions(text->as_str())) {
      f.kqt_alpn_versions = std::move(*list);
      log_set("kqt_alpn_versions", *f.kqt_alpn_versions, from);
    }
  }
  if (auto type_text = keys.string(connect, "proxytype")) {
    const vyx::ProxyType type = vyx::Proxy::parse_proxy_type(type_text->as_str());
    auto host = keys.string(connect, "proxyhost");
    auto port = keys.int_(connect, "proxyport");
    auto user = keys.string(connect, "proxyuser");
    auto password = keys.string(connect, "proxypassword");
    auto view = [](const std::optional<corvanes::SecretText>& text) -> vyx::OptionalText {
      if (!text) return std::nullopt;
      return text->as_str();
    };
    f.proxy = vyx::Proxy::new_(type, view(host), static_cast<std::uint16_t>(port.value_or(0)), view(user),
                               view(password));
    log_set("proxy", *f.proxy, from);
  }
  if (auto text = keys.string(connect, "certificatevalidationpolicy")) {
    if (auto policy = parse_certificate_validation_policy(text->as_str())) {
      f.certificate_validation_policy = *policy;
      log_set("certificate_validation_policy", *policy, from);
    }
  }
  struct BoolKey {
    std::string_view group;
    const char* key;
    std::string_view field;
    std::optional<bool> Fields::*member;
    bool negated;
  };
  static constexpr BoolKey kFirstFlags[] = {
      {options, "promptreconnect", "prompt_reconnect", &Fields::prompt_reconnect, false},
      {options, "fullscreen", "fullscreen", &Fields::fullscreen, false},
      {options, "useallmonitors", "use_all_monitors", &Fields::use_all_monitors, false},
      {options, "enablehidpi", "enable_high_pixel_density", &Fields::enable_high_pixel_density, false},
      {options, "disablequ", "enable_qu", &Fields::enable_qu, true},
      {options, "enableyuv444decoding", "enable_yuv444_decoding", &Fields::enable_yuv444_decoding, false},
      {debug, "disablevaapi", "enable_vaapi", &Fields::enable_vaapi, true},
      {debug, "disablehardwaredecoder", "enable_hardware_decoder", &Fields::enable_hardware_decoder, true},
  };
  auto apply_flag = [&](const BoolKey& entry) {
    if (auto value = keys.boolean(entry.group, entry.key)) {
      f.*entry.member = entry.negated ? !*value : *value;
      log_set(entry.field, *(f.*entry.member), from);
    }
  };
  for (const auto& entry : kFirstFlags) apply_flag(entry);
  if (auto text = keys.string(debug, "renderertype")) {
    if (auto renderer = parse_renderer_type(text->as_str())) {
      f.renderer_type = *renderer;
      log_set("renderer_type", *renderer, from);
    }
  }
  static constexpr BoolKey kSecondFlags[] = {
      {debug, "debuglayer", "debug_layer", &Fields::debug_layer, false},
      {options, "enableunreliableinput", "enable_unreliable_input", &Fields::enable_unreliable_input, false},
  };
  for (const auto& entry : kSecondFlags) apply_flag(entry);
  if (auto text = keys.string(options, "customchannels")) {
    f.custom_channels = normalize_comma_list(text->as_str());
    log_set("custom_channels", *f.custom_channels, from);
  }
  apply_flag({options, "redirecttimezone", "redirect_timezone", &Fields::redirect_timezone, false});
  if (auto text = keys.string(options, "extensionsloadpolicy")) {
    if (auto policy = parse_extensions_load_policy(text->as_str())) {
      f.extensions_load_policy = *policy;
      log_set("extensions_load_policy", *policy, from);
    }
  }
  return {};
}

void ConnectionConfig::apply_uri(std::string_view text) {
  constexpr auto from = kFromUri;
  log::debug(kLog, "Parsing config from URI");
  auto url = vyx::ConnectionUrl::parse(text);
  if (!url) return;
  auto& f = fields;
  if (auto transport_text = url->transport()) {
    if (auto transport = parse_transport_selection(*transport_text)) {
      f.transport_selection = *transport;
      log_set("transport_selection", *transport, from);
    }
  }
  if (auto host = url->host()) {
    f.host = std::move(*host);
    log_set("host", *f.host, from);
  }
  if (auto port = url->port(); port != 0) apply_target_port(port, from);
  if (auto port = url->web_port(); port != 0) {
    f.web_port = static_cast<std::uint16_t>(port);
    log_set("web_port", *f.web_port, from);
  }
  if (auto path = url->path()) {
    f.web_url_path = trim_trailing_slashes(*path);
    log_set("web_url_path", *f.web_url_path, from);
  }
  if (auto user = url->username()) {
    f.username = std::move(*user);
    log_set("username", *f.username, from);
  }
  if (auto password = url->password()) {
    f.password = std::move(*password);
    log_set("password", kRedacted, from);
  }
  if (auto session = url->session_id()) {
    f.session_id = std::move(*session);
    log_set("session_id", *f.session_id, from);
  }
  if (auto token = url->auth_token()) {
    f.auth_token = std::move(*token);
    log_set("auth_token", kRedacted, from);
  }
  if (auto token = url->gateway_token()) {
    f.extension_data = std::move(*token);
    log_set("extension_data", kRedacted, from);
  }
}

corvanes::Result<void> ConnectionConfig::save_connection_file(GFile* file) const {
  auto keys = vyx::ConnectionFile::new_();
  constexpr std::string_view connect = "connect";
  const auto& f = fields;
  if (f.host) keys.set_string(connect, "host", *f.host);
  if (f.web_port) {
    if (*f.web_port != 0) keys.set_int(connect, "port", *f.web_port);
  } else if (std::uint16_t setting = settings_u16(state_connection_.get(), "web-port", kFallbackPort); setting != 0) {
    keys.set_int(connect, "port", setting);
  }
  if (f.session_id) keys.set_string(connect, "sessionid", *f.session_id);
  if (f.username) keys.set_string(connect, "user", *f.username);
  if (f.web_url_path) keys.set_string(connect, "weburlpath", trim_trailing_slashes(*f.web_url_path));
  return keys.save(file);
}

// ---- endpoints and secrets

std::vector<VyxEndpoint> ConnectionConfig::extended_endpoints() const {
  if (!fields.extended_vyx_endpoints) return {};
  auto endpoints = read_endpoints(fields.extended_vyx_endpoints->as_str());
  if (!endpoints) {
    log::warn(kLog, "Failed to parse extended-vyx-endpoints from JSON: {}", endpoints.error().message);
    return {};
  }
  return filter_valid_endpoints(std::move(endpoints.value()));
}

void ConnectionConfig::set_auth_token(std::optional<std::string_view> token) {
  if (token) fields.auth_token.emplace(*token);
  else fields.auth_token.reset();
}

void ConnectionConfig::set_password(std::optional<std::string_view> password) {
  if (password) fields.password.emplace(*password);
  else fields.password.reset();
}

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
  if (fields.web_port) return *fields.web_port;
  return settings_u16(state_connection_.get(), "web-port", kFallbackPort);
}

std::uint16_t ConnectionConfig::quic_port() const {
  if (fields.quic_port) return *fields.quic_port;
  return settings_u16(state_connection_.get(), "quic-port", kFallbackPort);
}

std::optional<std::string> ConnectionConfig::custom_channels() const {
  std::string list = fields.custom_channels ? *fields.custom_channels : joined_list(state_connection_.get(), "custom-channels");
  if (list.empty()) return std::nullopt;
  return list;
}

std::optional<std::string> ConnectionConfig::kqt_alpn_versions() const {
  std::string list =
      fields.kqt_alpn_versions ? *fields.kqt_alpn_versions : joined_list(state_connection_.get(), "kqt-alpn-versions");
  if (!vyx::is_valid_kqt_alpn_versions(list)) return std::nullopt;
  return list;
}

vyx::Proxy ConnectionConfig::proxy() const {
  if (fields.proxy) return *fields.proxy;
  const ProxyIdentity identity = proxy_identity_from_settings(proxy_.get());
  // The password comes from the keyring store (or, where the keyring could not take the old
  // settings value, from that value held in memory for this run); never from the key itself.
  std::optional<corvanes::SecretText> password = ProxyPasswordStore::instance().password_for(identity);
  auto text_or_none = [](std::string_view text) -> vyx::OptionalText {
    if (text.empty()) return std::nullopt;
    return text;
  };
  return vyx::Proxy::new_(identity.type, text_or_none(identity.host), identity.port, text_or_none(identity.username),
                          password ? text_or_none(password->as_str()) : std::nullopt);
}

std::uint32_t ConnectionConfig::audio_frame_length() const {
  const std::uint32_t length = fields.audio_frame_length ? static_cast<std::uint32_t>(*fields.audio_frame_length)
                                                         : settings_u32(audio_.get(), "frame-length");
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
  if (channels <= 8) return channels;
  log::warn(kLog, "Unsupported audio-playback-channels={}, using 8", channels);
  return 8;
}

vyx::ExtensionsManagerLoadPolicy ConnectionConfig::extensions_load_policy() const {
  if (fields.extensions_load_policy) return *fields.extensions_load_policy;
  return vyx::ExtensionsManagerLoadPolicy::from_raw(g_settings_get_enum(extensions_.get(), "load-policy"));
}

}  // namespace viewer::config
