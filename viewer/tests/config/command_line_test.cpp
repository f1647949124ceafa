// The command line through the real option parser: each option's conversion, the field it sets,
// what the getters then give, and the log lines in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/output_capture.hpp"
#include "viewer/tests/config/config_fixture.hpp"
#include "viewer/tests/config/config_log.hpp"

namespace viewer::config::testing {
namespace {

using vyx::CertificateValidationPolicy;
using vyx::ExtensionsManagerLoadPolicy;
using vyx::ProxyType;
using vyx::RendererType;
using vyx::TransportSelection;

// First line that applying options writes. The level comes before the message, in the form in
// which ConfigLog returns its lines.
constexpr const char* kParsing = "DEBUG Parsing config from command line";

// One case of the table: the words are parsed into a fresh config, check looks at the result, and
// the log is compared last. Because check runs before the log is read, a getter that logs adds its
// lines there, and lines has to list them after the "Set" lines.
struct Row {
  const char* name;
  std::vector<std::string> words;
  std::function<void(const ConnectionConfig&)> check;
  // Every line after "Parsing config from command line", in order (getter lines included).
  std::vector<std::string> lines;
};

class CommandLineTest : public ConfigTest {};

TEST_F(CommandLineTest, EachOptionSetsItsFieldWithItsLine) {
  // Lines are logged in the order in which options are applied, not the order typed. In the first
  // row transport comes near the end of the words, yet its line is first. That row's --log-level
  // has no line at all.
  const std::vector<Row> rows = {
      {"the client's words",
       {"--log-level", "info", "--disable-prompt-reconnect", "--disable-quic-probe",
        "--connection-block-retry-attempts", "30", "--transport", "websocket", "--proxy", "none"},
       [](const ConnectionConfig& c) {
         // Comparing with false, rather than testing for falsehood, tells a stored false from a
         // field that was not set. The --disable- form of the option stores the negated value.
         EXPECT_EQ(c.fields.prompt_reconnect, false);
         EXPECT_FALSE(c.fields.enable_quic_probe);
         EXPECT_EQ(c.fields.connection_block_retry_attempts, 30);
         EXPECT_EQ(c.fields.transport_selection, TransportSelection(TransportSelection::Websocket));
         ASSERT_TRUE(c.fields.proxy);
         // "none" is stored as a proxy of type None, which differs from having no proxy in the
         // field.
         EXPECT_EQ(c.fields.proxy->proxy_type(), ProxyType::None);
         EXPECT_EQ(c.transport_selection(), TransportSelection::Websocket);
         // Untouched defaults.
         EXPECT_EQ(c.fields.connection_failure_retry_attempts, 10);
         EXPECT_EQ(c.fields.log_quic_stats_period_ms, 60000);
       },
       {"DEBUG Set transport_selection to TransportSelection::Websocket from command line",
        "DEBUG Set proxy to ProxyType::None proxy from command line",
        "DEBUG Set prompt_reconnect to false from command line",
        "DEBUG Set connection_block_retry_attempts to 30 from command line",
        "DEBUG Set enable_quic_probe to false from command line"}},
      // A given 0 is a value like any other (GLib alone would leave it out of the dictionary).
      {"web port 0 is stored as 0",
       {"--web-port", "0"},
       [](const ConnectionConfig& c) {
         // The field must hold a 0, not be empty, and the getter must return that 0 instead of
         // going on to the settings.
         EXPECT_EQ(c.fields.web_port, 0);
         EXPECT_EQ(c.web_port(), 0);
       },
       {"DEBUG Set web_port to 0 from command line"}},
      {"web port 70000 keeps its low 16 bits",
       {"--web-port", "70000", "--quic-port", "65535"},
       [](const ConnectionConfig& c) {
         // 70000 - 65536 = 4464. The cut happens before storing, since the log line already shows
         // 4464. 65535 is the largest port that passes unchanged, and in the next row -1 becomes
         // 65535 in the same way.
         EXPECT_EQ(c.web_port(), 4464);
         EXPECT_EQ(c.quic_port(), 65535);
       },
       {"DEBUG Set web_port to 4464 from command line", "DEBUG Set quic_port to 65535 from command line"}},
      {"web port -1",
       {"--web-port", "-1"},
       [](const ConnectionConfig& c) { EXPECT_EQ(c.web_port(), 65535); },
       {"DEBUG Set web_port to 65535 from command line"}},
      {"transport QUIC",
       {"--transport", "QUIC"},
       [](const ConnectionConfig& c) {
         // Capitals are accepted here, as lower case is for websocket in the first row. The load
         // policy below is strict: "all" is taken and "All" is not. A refused word does not fail
         // the parse; it leaves the field unset and writes no "Set" line.
         EXPECT_EQ(c.fields.transport_selection, TransportSelection(TransportSelection::Quic));
       },
       {"DEBUG Set transport_selection to TransportSelection::Quic from command line"}},
      {"transport auto is refused",
       {"--transport", "auto"},
       [](const ConnectionConfig& c) { EXPECT_FALSE(c.fields.transport_selection); },
       {}},
      {"transport tcp is refused",
       {"--transport", "tcp"},
       [](const ConnectionConfig& c) { EXPECT_FALSE(c.fields.transport_selection); },
       {}},
      {"load policy All is refused",
       {"--extensions-load-policy", "All"},
       [](const ConnectionConfig& c) { EXPECT_FALSE(c.fields.extensions_load_policy); },
       {}},
      {"load policy all",
       {"--extensions-load-policy", "all"},
       [](const ConnectionConfig& c) { EXPECT_EQ(c.extensions_load_policy(), ExtensionsManagerLoadPolicy::All); },
       {"DEBUG Set extensions_load_policy to ExtensionsManagerLoadPolicy::All from command line"}},
      {"renderer SOFTWARE",
       {"--renderer-type", "SOFTWARE"},
       [](const ConnectionConfig& c) { EXPECT_EQ(c.fields.renderer_type, RendererType(RendererType::Software)); },
       {"DEBUG Set renderer_type to RendererType::Software from command line"}},
      {"renderer auto is refused",
       {"--renderer-type", "auto"},
       [](const ConnectionConfig& c) { EXPECT_FALSE(c.fields.renderer_type); },
       {}},
      {"certificate policy",
       {"--certificate-validation-policy", "AcceptUntrusted"},
       [](const ConnectionConfig& c) {
         EXPECT_EQ(c.fields.certificate_validation_policy,
                   CertificateValidationPolicy(CertificateValidationPolicy::AcceptUntrusted));
       },
       {"DEBUG Set certificate_validation_policy to CertificateValidationPolicy::AcceptUntrusted from command line"}},
      {"channels with spaces",
       {"--custom-channels", " a , b "},
       [](const ConnectionConfig& c) { EXPECT_EQ(c.custom_channels(), "a,b"); },
       {"DEBUG Set custom_channels to a,b from command line"}},
      {"channels with an empty part",
       {"--custom-channels", "a, ,b"},
       [](const ConnectionConfig& c) { EXPECT_EQ(c.custom_channels(), "a,,b"); },
       {"DEBUG Set custom_channels to a,,b from command line"}},
      {"channels empty: none without the settings",
       {"--custom-channels", ""},
       [](const ConnectionConfig& c) {
         // The empty string is stored as a given value. That differs from an unset field, for
         // which the settings would be consulted.
         EXPECT_EQ(c.fields.custom_channels, "");
         // The array must end in a null pointer. The temporary vector lives until the call has
         // returned, which is long enough for it to be read.
         g_settings_set_strv(c.state_connection_settings(), "custom-channels",
                             std::vector<const char*>{"ns::x", nullptr}.data());
         // With ns::x in the settings, a getter that fell through would return it. An empty option
         // therefore switches the channels off.
         EXPECT_EQ(c.custom_channels(), std::nullopt);
       },
       {"DEBUG Set custom_channels to  from command line"}},
      {"ALPN list refused: the settings decide",
       {"--kqt-alpn-versions", "Kqt10,Kqt11"},
       [](const ConnectionConfig& c) {
         // One unaccepted name drops the whole list: Kqt10 is accepted in the next row, yet it is
         // not kept here beside Kqt11.
         EXPECT_FALSE(c.fields.kqt_alpn_versions);
         g_settings_set_strv(c.state_connection_settings(), "kqt-alpn-versions",
                             std::vector<const char*>{"Kqt02Draft", "Kqt01Draft", nullptr}.data());
         // With the field unset, the getter joins the settings' entries with commas and keeps
         // their order.
         EXPECT_EQ(c.kqt_alpn_versions(), "Kqt02Draft,Kqt01Draft");
       },
       {}},
      {"ALPN list accepted",
       {"--kqt-alpn-versions", " Kqt10 ,Vyx20Basic"},
       [](const ConnectionConfig& c) { EXPECT_EQ(c.kqt_alpn_versions(), "Kqt10,Vyx20Basic"); },
       {"DEBUG Set kqt_alpn_versions to Kqt10,Vyx20Basic from command line"}},
      {"playback channels 12",
       {"--audio-playback-channels", "12"},
       [](const ConnectionConfig& c) {
         // The field keeps the number as typed; the replacement by 8 happens in the getter. It
         // warns on each call, so the two calls below give two warning lines. In the next row the
         // stored -1 is read as unsigned, which is why its warning shows 4294967295 (2^32 - 1).
         EXPECT_EQ(c.fields.audio_playback_channels, 12);
         EXPECT_EQ(c.audio_playback_channels(), 8u);
         EXPECT_EQ(c.audio_playback_channels(), 8u);
       },
       {"DEBUG Set audio_playback_channels to 12 from command line",
        "WARNING Unsupported audio-playback-channels=12, using 8",
        "WARNING Unsupported audio-playback-channels=12, using 8"}},
      {"playback channels -1",
       {"--audio-playback-channels", "-1"},
       [](const ConnectionConfig& c) { EXPECT_EQ(c.audio_playback_channels(), 8u); },
       {"DEBUG Set audio_playback_channels to -1 from command line",
        "WARNING Unsupported audio-playback-channels=4294967295, using 8"}},
      {"playback channels 8",
       {"--audio-playback-channels", "8"},
       [](const ConnectionConfig& c) { EXPECT_EQ(c.audio_playback_channels(), 8u); },
       {"DEBUG Set audio_playback_channels to 8 from command line"}},
      {"frame length 15",
       {"--audio-frame-length", "15"},
       [](const ConnectionConfig& c) { EXPECT_EQ(c.audio_frame_length(), 20u); },
       {"DEBUG Set audio_frame_length to 15 from command line"}},
      {"frame length 1",
       {"--audio-frame-length", "1"},
       [](const ConnectionConfig& c) { EXPECT_EQ(c.audio_frame_length(), 10u); },
       {"DEBUG Set audio_frame_length to 1 from command line"}},
      {"frame length 41",
       {"--audio-frame-length", "41"},
       [](const ConnectionConfig& c) { EXPECT_EQ(c.audio_frame_length(), 60u); },
       {"DEBUG Set audio_frame_length to 41 from command line"}},
      {"frame length -5",
       {"--audio-frame-length", "-5"},
       [](const ConnectionConfig& c) { EXPECT_EQ(c.audio_frame_length(), 60u); },
       {"DEBUG Set audio_frame_length to -5 from command line"}},
      {"use-all-monitors has no line",
       {"--use-all-monitors", "--fullscreen"},
       [](const ConnectionConfig& c) {
         // The option takes effect without a log line. As the log is compared exactly, adding one
         // for it would fail this row.
         EXPECT_EQ(c.fields.use_all_monitors, true);
         EXPECT_EQ(c.fields.fullscreen, true);
       },
       {"DEBUG Set fullscreen to true from command line"}},
      {"without disable-quic-probe the probe stays on",
       {"--fullscreen"},
       [](const ConnectionConfig& c) { EXPECT_TRUE(c.fields.enable_quic_probe); },
       {"DEBUG Set fullscreen to true from command line"}},
      {"negated flags and the remaining integers in table order",
       {"--disable-quic-probe", "--log-quic-stats", "5000", "--connection-failure-retry-attempts", "3",
        "--redirect-timezone", "--webcam-target-bitrate", "900", "--audio-buffer-time-avsync", "70",
        "--audio-buffer-time", "50", "--disable-hardware-decoder", "--disable-vaapi", "--enable-yuv444-decoding",
        "--debug-layer", "--enable-unreliable-input", "--disable-qu", "--enable-hidpi"},
       [](const ConnectionConfig& c) {
         // The words are typed in nearly the reverse of the expected lines, so the row fails if
         // logging ever follows the order of the command line.
         EXPECT_EQ(c.fields.enable_qu, false);
         EXPECT_EQ(c.fields.enable_vaapi, false);
         EXPECT_EQ(c.fields.enable_hardware_decoder, false);
         // Replaces the default of 60000 that the first row checks.
         EXPECT_EQ(c.fields.log_quic_stats_period_ms, 5000);
       },
       {"DEBUG Set enable_high_pixel_density to true from command line",
        "DEBUG Set enable_qu to false from command line", "DEBUG Set enable_unreliable_input to true from command line",
        "DEBUG Set debug_layer to true from command line", "DEBUG Set enable_yuv444_decoding to true from command line",
        "DEBUG Set enable_vaapi to false from command line",
        "DEBUG Set enable_hardware_decoder to false from command line",
        "DEBUG Set audio_buffer_time_msec to 50 from command line",
        "DEBUG Set audio_buffer_time_avsync_msec to 70 from command line",
        "DEBUG Set webcam_target_bitrate to 900 from command line",
        "DEBUG Set redirect_timezone to true from command line",
        "DEBUG Set log_quic_stats_period_ms to 5000 from command line",
        "DEBUG Set connection_failure_retry_attempts to 3 from command line",
        "DEBUG Set enable_quic_probe to false from command line"}},
  };
  // One capture serves all rows, so it has to be emptied before each of them.
  ConfigLog log;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Some checks write to the settings, and without this reset those values would reach the
    // getters of later rows.
    reset_settings();
    ConnectionConfig config;
    // Discards whatever the reset and the construction logged, so that the comparison starts at
    // the parsing line.
    log.take();
    // A parse failure here ends the whole table, not just this row, because the rest of the row
    // would have nothing to check.
    ASSERT_TRUE(apply_words(config, row.words));
    // An ASSERT inside check returns from the lambda alone; the log comparison below still runs
    // for that row.
    row.check(config);
    std::vector<std::string> expected{kParsing};
    expected.insert(expected.end(), row.lines.begin(), row.lines.end());
    // Compares the complete list, so a missing, additional or reordered line fails the row.
    EXPECT_EQ(log.take(), expected);
  }
}

// A dictionary that holds a 0 (as one built by hand or by a future GLib may): the 0 is stored
// and the getters give it rather than the setting.
TEST_F(CommandLineTest, AZeroInTheDictionaryIsKept) {
  ConfigLog log;
  ConnectionConfig config;
  // Gives the setting a value other than 0, so a getter that took 0 for "not given" would return
  // 4443 and be caught.
  g_settings_set_value(config.state_connection_settings(), "web-port", g_variant_new_uint16(4443));
  corvanes::glib::Unique<GVariantDict> options(g_variant_dict_new(nullptr));
  g_variant_dict_insert(options.get(), "web-port", "i", 0);
  g_variant_dict_insert(options.get(), "audio-frame-length", "i", 0);
  // A string where an integer is expected: the value has to be skipped without disturbing the
  // other two.
  g_variant_dict_insert(options.get(), "quic-port", "s", "wrong type");
  log.take();
  // Hands the dictionary over directly, without the option parser, since the parser could not
  // produce these contents.
  config.apply_options(options.get());
  EXPECT_EQ(config.web_port(), 0);
  // 0 comes back as it is, although other lengths are adjusted by the getter: in the table 1 gives
  // 10, 15 gives 20 and 41 gives 60.
  EXPECT_EQ(config.audio_frame_length(), 0u);
  EXPECT_EQ(config.fields.quic_port, std::nullopt);
  // The skipped quic-port leaves no line of its own.
  EXPECT_EQ(log.take(), (std::vector<std::string>{kParsing, "DEBUG Set web_port to 0 from command line",
                                                  "DEBUG Set audio_frame_length to 0 from command line"}));
}

TEST_F(CommandLineTest, AWrongFormIsRefusedByTheParser) {
  ConfigLog log;
  ConnectionConfig config;
  // Stays in scope for the rest of the test, so stderr is captured during both refused calls.
  corvanes::testing::OutputCapture err(STDERR_FILENO);
  // A word that is not a number fails the parse as a whole, unlike the refused names in the table,
  // where parsing succeeds and the field stays unset.
  EXPECT_FALSE(apply_words(config, {"--web-port", "http"}));
  EXPECT_FALSE(apply_words(config, {"--no-such-option"}));
  // The failed conversion must not leave a partial value such as 0 behind.
  EXPECT_FALSE(config.fields.web_port);
}

TEST_F(CommandLineTest, ALaterSourceOverridesAnEarlierOne) {
  ConnectionConfig config;
  // The URI has to be applied first: the later source wins, so swapping the two calls would change
  // the outcome.
  config.apply_uri("https://desk.example:7000?transport=quic&gatewaytoken=fromuri#s1");
  ASSERT_TRUE(apply_words(config, {"--web-port", "9000", "--extension-data", "fromline"}));
  EXPECT_EQ(config.fields.web_port, 9000);
  // The URI's port survives here because the command line named --web-port alone. Overriding works
  // field by field, not source by source.
  EXPECT_EQ(config.fields.quic_port, 7000);
  // Stops the test before an empty field is dereferenced on the next line.
  ASSERT_TRUE(config.fields.extension_data);
  EXPECT_EQ(config.fields.extension_data->as_str(), "fromline");
  // The session comes from the URI's fragment, and nothing on the command line replaces it.
  EXPECT_EQ(config.fields.session_id, "s1");
}

}  // namespace
}  // namespace viewer::config::testing
