// The viewer's command line as a caller gives it (the client's argument vector, the "client-options"
// words of a page, a user): the input is the argument words, separated by NUL bytes, parsed by
// GLib with the viewer's option table and applied to a fresh connection configuration, as the
// viewer's command-line handler does; the "--proxy" text goes through the SDK's proxy parser.
//
// Checks: what the configuration holds reads back through every getter; when every option word
// carries its value after "=", each integer option given holds its last value (a port its low 16
// bits), 0 included. Help words (which print and end the process) are left out.

#include <gio/gio.h>
#include <glib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/glib/ref.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/config/conversions.hpp"
#include "viewer/src/config/option_table.hpp"
#include "viewer/tests/support/command_line_words.hpp"

using viewer::config::ConnectionConfig;

namespace {

struct OptionTableEnvironment {
  OptionTableEnvironment() {
    g_setenv("GSETTINGS_SCHEMA_DIR", VYX_VIEWER_SCHEMA_DIR, TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    // Each run's application connects to the session bus. With no bus named, GIO would start
    // dbus-launch at every run to look for the display's bus; the parse needs none.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", TRUE);
    // GLib's refusals of a command line go to standard error: not here.
    g_set_printerr_handler([](const gchar*) {});
  }
};

// Words GLib answers with its help text and the end of the process, or with a service run.
bool ends_the_viewer(std::string_view word) {
  if (word.starts_with("--help") || word.starts_with("--gapplication")) return true;
  if (word.size() > 1 && word[0] == '-' && word[1] != '-') return word.find_first_of("h?") != std::string_view::npos;
  return false;
}

const viewer::config::MainOption* option_named(std::string_view name) {
  for (const auto& option : viewer::config::main_options())
    if (name == option.long_name) return &option;
  return nullptr;
}

// The integer options' last values when every option word is "--name=value" or a flag; none
// when the words take another form (a value in the next word, short options).
std::optional<std::map<std::string, std::string>> integer_values(const std::vector<std::string>& words) {
  std::map<std::string, std::string> values;
  for (const std::string& word : words) {
    if (word == "--") break;
    if (!word.starts_with("-")) continue;  // a remaining argument
    if (!word.starts_with("--")) return std::nullopt;
    const std::size_t equals = word.find('=');
    const auto* option =
        option_named(std::string_view(word).substr(2, equals == std::string::npos ? equals : equals - 2));
    if (!option) return std::nullopt;
    if (equals == std::string::npos) {
      if (option->arg != G_OPTION_ARG_NONE) return std::nullopt;
      continue;
    }
    if (option->arg == G_OPTION_ARG_INT || option->arg == G_OPTION_ARG_INT64)
      values[option->long_name] = word.substr(equals + 1);
  }
  return values;
}

template <class T>
void expect_value(const std::optional<T>& field, const std::map<std::string, std::string>& values, const char* option,
                  bool port = false) {
  auto given = values.find(option);
  if (given == values.end()) return;
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(given->second.c_str(), &end, 0);
  FUZZ_CHECK(field.has_value(), std::string(option) + " given as " + given->second + " is not stored");
  const long long expected = port ? static_cast<long long>(static_cast<std::uint16_t>(number)) : number;
  FUZZ_CHECK(static_cast<long long>(*field) == expected,
             std::string(option) + " given as " + given->second + " is stored as " + std::to_string(*field));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static OptionTableEnvironment environment;
  std::vector<std::string> words = corvanes::fuzz::command_line_words(
      data, size, "vyxclient", [](const std::string& word) { return !ends_the_viewer(word); });

  ConnectionConfig config;
  if (!viewer::config::testing::apply_command_line_words(config, words)) return 0;

  const auto& f = config.fields;
  if (f.custom_channels) {
    FUZZ_CHECK(viewer::config::normalize_comma_list(*f.custom_channels) == *f.custom_channels,
               "channels not normalised: " + *f.custom_channels);
  }
  if (f.transport_selection) FUZZ_CHECK(!f.transport_selection->is_unknown(), "an unknown transport");
  if (f.proxy) FUZZ_CHECK(!f.proxy->to_string().empty(), "a proxy without its text form");
  (void)config.proxy();
  (void)config.web_port();
  (void)config.quic_port();
  (void)config.kqt_alpn_versions();
  (void)config.custom_channels();
  FUZZ_CHECK(config.audio_playback_channels() <= 8, "more than 8 playback channels");
  const std::uint32_t frame = config.audio_frame_length();
  FUZZ_CHECK(frame == 0 || frame == 10 || frame == 20 || frame == 40 || frame == 60, "an unsupported frame length");
  (void)config.extended_endpoints();

  // std::vector<std::string> without the program's name.
  if (auto values = integer_values(std::vector<std::string>(words.begin() + 1, words.end()))) {
    expect_value(f.web_port, *values, "web-port", true);
    expect_value(f.quic_port, *values, "quic-port", true);
    expect_value(f.audio_playback_channels, *values, "audio-playback-channels");
    expect_value(f.audio_buffer_time_msec, *values, "audio-buffer-time");
    expect_value(f.audio_buffer_time_avsync_msec, *values, "audio-buffer-time-avsync");
    expect_value(f.audio_frame_length, *values, "audio-frame-length");
    expect_value(f.webcam_target_bitrate, *values, "webcam-target-bitrate");
    expect_value(f.log_quic_stats_period_ms, *values, "log-quic-stats");
    expect_value(f.connection_failure_retry_attempts, *values, "connection-failure-retry-attempts");
    expect_value(f.connection_block_retry_attempts, *values, "connection-block-retry-attempts");
  }
  return 0;
}
