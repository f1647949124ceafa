#pragma once

// Everything one connection needs, merged from three sources in this order: construction
// (defaults and the settings objects), one connection target (a connection file or a connection
// URI) and the command line of the run. A field that no source set is resolved at each read,
// from the settings where a getter below says so, so a settings change applies to the next read.

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/config/vyx_endpoint.hpp"
#include "vyx/enums.hpp"
#include "vyx/proxy.hpp"

namespace viewer::config {

// The port the getters give when a port setting does not hold an unsigned 16-bit value.
inline constexpr std::uint16_t kFallbackPort = 8443;

class ConnectionConfig {
 public:
  // The explicit values; unset means "no source said". Secrets are wiped when replaced,
  // cleared or released, and are logged only as "<redacted>".
  struct Fields {
    std::optional<vyx::TransportSelection> transport_selection;
    std::optional<std::string> host;
    std::optional<std::uint16_t> web_port;
    std::optional<std::uint16_t> quic_port;
    std::optional<std::string> web_url_path;
    std::optional<std::string> session_id;
    std::optional<std::string> username;
    std::optional<corvanes::SecretText> password;
    std::optional<corvanes::SecretText> auth_token;
    std::optional<corvanes::SecretText> extension_data;
    std::optional<vyx::Proxy> proxy;
    std::optional<std::string> kqt_alpn_versions;
    std::optional<vyx::CertificateValidationPolicy> certificate_validation_policy;
    std::optional<std::string> custom_channels;
    // JSON that may carry gateway tokens.
    std::optional<corvanes::SecretText> extended_vyx_endpoints;
    std::optional<bool> prompt_reconnect;
    std::optional<bool> fullscreen;
    std::optional<bool> use_all_monitors;
    std::optional<bool> enable_high_pixel_density;
    std::optional<bool> enable_qu;
    std::optional<bool> enable_yuv444_decoding;
    std::optional<bool> enable_vaapi;
    std::optional<bool> enable_hardware_decoder;
    std::optional<vyx::RendererType> renderer_type;
    std::optional<bool> debug_layer;
    std::optional<bool> enable_unreliable_input;
    std::optional<bool> redirect_timezone;
    std::optional<vyx::ExtensionsManagerLoadPolicy> extensions_load_policy;
    std::optional<std::int32_t> audio_playback_channels;
    std::optional<std::int32_t> audio_buffer_time_msec;
    std::optional<std::int32_t> audio_buffer_time_avsync_msec;
    std::optional<std::int32_t> audio_frame_length;
    std::optional<std::int32_t> webcam_target_bitrate;
    std::optional<std::int64_t> log_quic_stats_period_ms = 60000;
    std::optional<std::int32_t> connection_failure_retry_attempts = 10;
    std::optional<std::int32_t> connection_block_retry_attempts = 0;
    bool enable_quic_probe = true;
    std::optional<VyxEndpoint> connected_endpoint;
    bool reconnecting = false;
  };

  // Opens the settings objects (state.connection, display, audio, proxy, extensions).
  ConnectionConfig();
  ConnectionConfig(const ConnectionConfig&) = delete;
  ConnectionConfig& operator=(const ConnectionConfig&) = delete;

  // The options of the run's command line.
  void apply_command_line(GApplicationCommandLine* command_line);
  // The same from an options dictionary.
  void apply_options(GVariantDict* options);
  // A connection file; on a load error the configuration is left as it was.
  corvanes::Result<void> apply_connection_file(GFile* file);
  // A connection URI; a text that does not parse changes nothing.
  void apply_uri(std::string_view text);
  // The target's host, port, session, user and path into group "connect"; no secret, no
  // transport, no QUIC port, no proxy and no option.
  corvanes::Result<void> save_connection_file(GFile* file) const;

  // The valid endpoints of the extended-endpoints text, in order; empty when unset or unreadable.
  std::vector<VyxEndpoint> extended_endpoints() const;

  void set_auth_token(std::optional<std::string_view> token);
  void set_password(std::optional<std::string_view> password);
  // Unsets the target (host, path, session, user, password, tokens, transport and both ports).
  void clear_target();

  // Resolved values: the explicit one when set, else the settings.
  vyx::TransportSelection transport_selection() const;
  std::uint16_t web_port() const;
  std::uint16_t quic_port() const;
  std::optional<std::string> custom_channels() const;
  std::optional<std::string> kqt_alpn_versions() const;
  vyx::Proxy proxy() const;
  std::uint32_t audio_frame_length() const;
  std::uint32_t audio_playback_channels() const;
  vyx::ExtensionsManagerLoadPolicy extensions_load_policy() const;

  GSettings* state_connection_settings() const noexcept { return state_connection_.get(); }
  GSettings* proxy_settings() const noexcept { return proxy_.get(); }
  GSettings* display_settings() const noexcept { return display_.get(); }
  GSettings* audio_settings() const noexcept { return audio_.get(); }
  GSettings* extensions_settings() const noexcept { return extensions_.get(); }

  Fields fields;

 private:
  corvanes::glib::Ref<GSettings> state_connection_;
  corvanes::glib::Ref<GSettings> display_;
  corvanes::glib::Ref<GSettings> audio_;
  corvanes::glib::Ref<GSettings> proxy_;
  corvanes::glib::Ref<GSettings> extensions_;
};

// Reads `key` of `settings` as an unsigned 16-bit value; `fallback` when it holds another type.
std::uint16_t settings_u16(GSettings* settings, const char* key, std::uint16_t fallback);

}  // namespace viewer::config
