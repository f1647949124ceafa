// Connection files and connection URIs read into a configuration, and a target saved and read
// back, through the SDK stand-in's parsers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/tests/config/config_fixture.hpp"
#include "viewer/tests/config/config_log.hpp"
#include "viewer/tests/support/glib_log_capture.hpp"
#include "vyx-standin/control.h"

namespace viewer::config::testing {
namespace {

using vyx::TransportSelection;

class ConnectionFileTest : public ConfigTest {
 protected:
  corvanes::Result<void> apply(ConnectionConfig& config, std::string_view text) {
    auto file = write_file(folder_ / "target.vyx", text);
    log_.take();
    return config.apply_connection_file(file.get());
  }
  void set_setting_transport(int raw) { g_settings_set_enum(settings(kStateConnectionSchema).get(), "transport", raw); }

  corvanes::testing::TempFolder folder_;
  ConfigLog log_;
};

TEST_F(ConnectionFileTest, EveryKeyFromItsOwnGroupInTableOrder) {
  ConnectionConfig config;
  auto result = apply(config, R"([connect]
transport=QUIC
host=desk.example
webport=9443
weburlpath=/gw/path//
user=alice
password=file-pass
sessionid=s-7
authtoken=tok-lower
authToken=tok-camel
extensiondata=ext-data
kqtalpnversions=Kqt10 , Kqt01Draft
certificatevalidationpolicy=ask-user
[options]
promptreconnect=false
fullscreen=true
useallmonitors=true
enablehidpi=true
disablequ=true
enableyuv444decoding=false
enableunreliableinput=true
customchannels= ns::a ,ns::b
redirecttimezone=true
extensionsloadpolicy=all
[debug]
disablevaapi=true
disablehardwaredecoder=false
renderertype=hw
debuglayer=true
)");
  ASSERT_TRUE(result.ok()) << result.error().message;
  const auto& f = config.fields;
  EXPECT_EQ(f.transport_selection, TransportSelection(TransportSelection::Quic));
  EXPECT_EQ(f.host, "desk.example");
  EXPECT_EQ(f.web_port, 9443);
  EXPECT_EQ(f.quic_port, std::nullopt);
  EXPECT_EQ(f.web_url_path, "/gw/path");
  EXPECT_EQ(f.username, "alice");
  EXPECT_EQ(f.password->as_str(), "file-pass");
  EXPECT_EQ(f.session_id, "s-7");
  EXPECT_EQ(f.auth_token->as_str(), "tok-lower");
  EXPECT_EQ(f.extension_data->as_str(), "ext-data");
  EXPECT_EQ(f.kqt_alpn_versions, "Kqt10,Kqt01Draft");
  EXPECT_EQ(f.enable_qu, false);
  EXPECT_EQ(f.enable_vaapi, false);
  EXPECT_EQ(f.enable_hardware_decoder, true);
  EXPECT_EQ(f.custom_channels, "ns::a,ns::b");
  EXPECT_EQ(config.extensions_load_policy(), vyx::ExtensionsManagerLoadPolicy::All);
  const std::string from = " from connection file";
  EXPECT_EQ(log_.take(), (std::vector<std::string>{
                             "DEBUG Parsing config from connection file",
                             "DEBUG Set transport_selection to TransportSelection::Quic" + from,
                             "DEBUG Set host to desk.example" + from,
                             "DEBUG Set web_port to 9443" + from,
                             "DEBUG Set web_url_path to /gw/path" + from,
                             "DEBUG Set username to alice" + from,
                             "DEBUG Set password to <redacted>" + from,
                             "DEBUG Set session_id to s-7" + from,
                             "DEBUG Set auth_token to <redacted>" + from,
                             "DEBUG Set extension_data to <redacted>" + from,
                             "DEBUG Set kqt_alpn_versions to Kqt10,Kqt01Draft" + from,
                             "DEBUG Set certificate_validation_policy to CertificateValidationPolicy::AskUser" + from,
                             "DEBUG Set prompt_reconnect to false" + from,
                             "DEBUG Set fullscreen to true" + from,
                             "DEBUG Set use_all_monitors to true" + from,
                             "DEBUG Set enable_high_pixel_density to true" + from,
                             "DEBUG Set enable_qu to false" + from,
                             "DEBUG Set enable_yuv444_decoding to false" + from,
                             "DEBUG Set enable_vaapi to false" + from,
                             "DEBUG Set enable_hardware_decoder to true" + from,
                             "DEBUG Set renderer_type to RendererType::Hardware" + from,
                             "DEBUG Set debug_layer to true" + from,
                             "DEBUG Set enable_unreliable_input to true" + from,
                             "DEBUG Set custom_channels to ns::a,ns::b" + from,
                             "DEBUG Set redirect_timezone to true" + from,
                             "DEBUG Set extensions_load_policy to ExtensionsManagerLoadPolicy::All" + from,
                         }));
}

TEST_F(ConnectionFileTest, KeysUnderAnotherGroupAreNotRead) {
  ConnectionConfig config;
  ASSERT_TRUE(apply(config,
                    "[debug]\nenableunreliableinput=true\nfullscreen=true\n[options]\ndebuglayer=true\n"
                    "host=x\n[connect]\nrenderertype=glx\n")
                  .ok());
  EXPECT_FALSE(config.fields.enable_unreliable_input);
  EXPECT_FALSE(config.fields.fullscreen);
  EXPECT_FALSE(config.fields.debug_layer);
  EXPECT_FALSE(config.fields.host);
  EXPECT_FALSE(config.fields.renderer_type);
  EXPECT_EQ(log_.take(), std::vector<std::string>{"DEBUG Parsing config from connection file"});
}

TEST_F(ConnectionFileTest, TheSinglePortFollowsTheEffectiveTransport) {
  struct Row {
    const char* name;
    int setting_transport;
    std::string file;
    std::optional<std::uint16_t> web, quic;
    std::vector<std::string> lines;
  };
  const std::string from = " from connection file";
  const std::vector<Row> rows = {
      {"setting auto",
       0,
       "[connect]\nport=5000\n",
       5000,
       5000,
       {"DEBUG Set web_port to 5000" + from, "DEBUG Set quic_port to 5000" + from}},
      {"setting websocket", 1, "[connect]\nport=5000\n", 5000, std::nullopt, {"DEBUG Set web_port to 5000" + from}},
      {"setting quic",
       2,
       "[connect]\nport=5000\n",
       5000,
       5000,
       {"DEBUG Set web_port to 5000" + from, "DEBUG Set quic_port to 5000" + from}},
      {"file websocket with quicport",
       0,
       "[connect]\ntransport=websocket\nport=5000\nquicport=5001\n",
       5000,
       5001,
       {"DEBUG Set transport_selection to TransportSelection::Websocket" + from, "DEBUG Set web_port to 5000" + from,
        "DEBUG Set quic_port to 5001" + from}},
      {"file auto is refused, the setting decides",
       1,
       "[connect]\ntransport=auto\nport=5000\n",
       5000,
       std::nullopt,
       {"DEBUG Set web_port to 5000" + from}},
      {"port 0 changes nothing", 0, "[connect]\nport=0\nwebport=0\nquicport=0\n", std::nullopt, std::nullopt, {}},
      {"port 65536 keeps its low bits",
       0,
       "[connect]\nport=65536\n",
       0,
       0,
       {"DEBUG Set web_port to 0" + from, "DEBUG Set quic_port to 0" + from}},
      {"port 65536 under websocket", 1, "[connect]\nport=65536\n", 0, std::nullopt, {"DEBUG Set web_port to 0" + from}},
      {"webport overrides port",
       0,
       "[connect]\nport=5000\nwebport=6000\n",
       6000,
       5000,
       {"DEBUG Set web_port to 5000" + from, "DEBUG Set quic_port to 5000" + from,
        "DEBUG Set web_port to 6000" + from}},
      {"a port that is not a number", 0, "[connect]\nport=high\n", std::nullopt, std::nullopt, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset_settings();
    set_setting_transport(row.setting_transport);
    ConnectionConfig config;
    ASSERT_TRUE(apply(config, row.file).ok());
    EXPECT_EQ(config.fields.web_port, row.web);
    EXPECT_EQ(config.fields.quic_port, row.quic);
    std::vector<std::string> expected{"DEBUG Parsing config from connection file"};
    expected.insert(expected.end(), row.lines.begin(), row.lines.end());
    EXPECT_EQ(log_.take(), expected);
  }
}

TEST_F(ConnectionFileTest, TokenSpellings) {
  ConnectionConfig camel;
  ASSERT_TRUE(apply(camel, "[connect]\nauthToken=camel\n").ok());
  EXPECT_EQ(camel.fields.auth_token->as_str(), "camel");
  ConnectionConfig both;
  ASSERT_TRUE(apply(both, "[connect]\nauthToken=camel\nauthtoken=lower\n").ok());
  EXPECT_EQ(both.fields.auth_token->as_str(), "lower");
}

TEST_F(ConnectionFileTest, ProxyKeysNeedTheType) {
  struct Row {
    const char* name;
    std::string keys;
    std::optional<std::int32_t> type;
    const char* host;
    guint16 port;
    const char* user;
    const char* password;
  };
  const std::vector<Row> rows = {
      {"all five", "proxytype=HTTP\nproxyhost=p.example\nproxyport=3128\nproxyuser=u\nproxypassword=pp\n", 3,
       "p.example", 3128, "u", "pp"},
      {"no host", "proxytype=socks5\nproxyport=1080\nproxyuser=u\nproxypassword=pp\n", 2, nullptr, 1080, "u", "pp"},
      {"no port", "proxytype=https\nproxyhost=p.example\nproxyuser=u\nproxypassword=pp\n", 4, "p.example", 0, "u",
       "pp"},
      {"port 70000", "proxytype=https\nproxyhost=p.example\nproxyport=70000\n", 4, "p.example", 4464, nullptr, nullptr},
      {"no user", "proxytype=http\nproxyhost=p.example\nproxyport=1\nproxypassword=pp\n", 3, "p.example", 1, nullptr,
       "pp"},
      {"no password", "proxytype=http\nproxyhost=p.example\nproxyport=1\nproxyuser=u\n", 3, "p.example", 1, "u",
       nullptr},
      {"an unknown type", "proxytype=gopher\nproxyhost=p.example\n", VYX_PROXY_TYPE_INVALID, "p.example", 0, nullptr,
       nullptr},
      {"no type", "proxyhost=p.example\nproxyport=3128\nproxyuser=u\nproxypassword=pp\n", std::nullopt, nullptr, 0,
       nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ConnectionConfig config;
    ASSERT_TRUE(apply(config, "[connect]\n" + row.keys).ok());
    if (!row.type) {
      EXPECT_FALSE(config.fields.proxy);
      EXPECT_EQ(log_.take(), std::vector<std::string>{"DEBUG Parsing config from connection file"});
      continue;
    }
    ASSERT_TRUE(config.fields.proxy);
    VyxProxy* proxy = config.fields.proxy->raw();
    EXPECT_EQ(vyx_proxy_get_proxy_type(proxy), *row.type);
    auto dup = [](char* text) {
      std::optional<std::string> out;
      if (text) out = text;
      g_free(text);
      return out;
    };
    EXPECT_EQ(dup(vyx_standin_proxy_dup_host(proxy)), row.host ? std::optional<std::string>(row.host) : std::nullopt);
    EXPECT_EQ(vyx_standin_proxy_get_port(proxy), row.port);
    EXPECT_EQ(dup(vyx_standin_proxy_dup_username(proxy)),
              row.user ? std::optional<std::string>(row.user) : std::nullopt);
    EXPECT_TRUE(vyx_standin_proxy_has_password(proxy, row.password));
    auto lines = log_.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "DEBUG Set proxy to " + config.fields.proxy->to_string() + " from connection file");
  }
}

TEST_F(ConnectionFileTest, AFailedLoadChangesNothing) {
  ConnectionConfig config;
  ASSERT_TRUE(apply(config, "[connect]\nhost=kept.example\n").ok());
  auto malformed = apply(config, "[connect\nhost=other.example\n");
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().domain, G_KEY_FILE_ERROR);
  auto missing_file = corvanes::glib::Ref<GFile>::adopt(g_file_new_for_path((folder_ / "absent.vyx").c_str()));
  auto missing = config.apply_connection_file(missing_file.get());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  EXPECT_EQ(config.fields.host, "kept.example");
  EXPECT_EQ(log_.take(), (std::vector<std::string>{"DEBUG Parsing config from connection file",
                                                   "DEBUG Parsing config from connection file"}));
}

// A value the file format refuses (an invalid escape, an escape character at the end, a number
// or boolean that does not read as one) is no value: the key reads as absent, the SDK warns with
// the key's name and never the value, and the keys after it are still read.
TEST_F(ConnectionFileTest, AValueTheFormatRefusesIsNoValue) {
  const struct {
    const char* name;
    std::string text;
    const char* refused_key;  // nullptr: the value is read
    std::string line;         // the line of the key when it is read
  } rows[] = {
      {"an invalid escape then one at the end", "[connect]\nhost=\\a\\\n", "host", ""},
      {"an invalid escape", "[connect]\nhost=se\\cret\n", "host", ""},
      {"an escape character at the end", "[connect]\nuser=alice\\\n", "user", ""},
      {"three escape characters at the end", "[connect]\npassword=pw\\\\\\\n", "password", ""},
      {"an integer with a tail", "[connect]\nport=5000x\n", "port", ""},
      {"an integer beyond 32 bits", "[connect]\nwebport=99999999999\n", "webport", ""},
      {"a boolean that is none", "[options]\nfullscreen=maybe\n", "fullscreen", ""},
      // The other side: escapes the format knows are read.
      {"an escaped space", "[connect]\nhost=a\\sb\n", nullptr, "DEBUG Set host to a b from connection file"},
      {"two escape characters at the end", "[connect]\nuser=al\\\\\n", nullptr,
       "DEBUG Set username to al\\ from connection file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ConnectionConfig config;
    auto file = write_file(folder_ / "target.vyx", row.text + "[connect]\nsessionid=s-1\n");
    viewer::testing::viewer_log().take();
    ASSERT_TRUE(config.apply_connection_file(file.get()).ok());
    std::vector<std::string> viewer_lines, sdk_lines, others;
    for (const auto& record : viewer::testing::viewer_log().take()) {
      const std::string line = std::string(viewer::testing::level_name(record.level)) + " " + record.message;
      if (record.domain == "VYX:viewer")
        viewer_lines.push_back(line);
      else if (record.domain == "vyx")
        sdk_lines.push_back(line);
      else
        others.push_back(record.domain + ": " + line);
    }
    std::vector<std::string> expected{"DEBUG Parsing config from connection file"};
    if (!row.refused_key) expected.push_back(row.line);
    expected.push_back("DEBUG Set session_id to s-1 from connection file");
    EXPECT_EQ(viewer_lines, expected);
    EXPECT_TRUE(others.empty()) << others.front();
    if (row.refused_key) {
      const std::string group = row.text.substr(1, row.text.find(']') - 1);
      EXPECT_EQ(sdk_lines,
                std::vector<std::string>{std::string("WARNING Connection file: the value of \"") + row.refused_key +
                                         "\" in group \"" + group + "\" cannot be interpreted"});
      const auto& f = config.fields;
      EXPECT_FALSE(f.host || f.username || f.password || f.web_port || f.quic_port || f.fullscreen);
    } else {
      EXPECT_TRUE(sdk_lines.empty());
    }
    EXPECT_EQ(config.fields.session_id, "s-1");
  }
}

TEST_F(ConnectionFileTest, EveryUriPartWithItsLine) {
  ConnectionConfig config;
  log_.take();
  config.apply_uri(
      "https://bob:uri-pass@desk.example:7443/gw/sub//?transport=QUIC&webport=9000"
      "&authtoken=uri-tok&gatewaytoken=uri-gw#sess-1");
  const auto& f = config.fields;
  EXPECT_EQ(f.transport_selection, TransportSelection(TransportSelection::Quic));
  EXPECT_EQ(f.host, "desk.example");
  EXPECT_EQ(f.web_port, 9000);
  EXPECT_EQ(f.quic_port, 7443);
  EXPECT_EQ(f.web_url_path, "/gw/sub");
  EXPECT_EQ(f.username, "bob");
  EXPECT_EQ(f.password->as_str(), "uri-pass");
  EXPECT_EQ(f.session_id, "sess-1");
  EXPECT_EQ(f.auth_token->as_str(), "uri-tok");
  EXPECT_EQ(f.extension_data->as_str(), "uri-gw");
  EXPECT_EQ(log_.take(), (std::vector<std::string>{
                             "DEBUG Parsing config from URI",
                             "DEBUG Set transport_selection to TransportSelection::Quic from URI",
                             "DEBUG Set host to desk.example from URI",
                             "DEBUG Set web_port to 7443 from URI",
                             "DEBUG Set quic_port to 7443 from URI",
                             "DEBUG Set web_port to 9000 from URI",
                             "DEBUG Set web_url_path to /gw/sub from URI",
                             "DEBUG Set username to bob from URI",
                             "DEBUG Set password to <redacted> from URI",
                             "DEBUG Set session_id to sess-1 from URI",
                             "DEBUG Set auth_token to <redacted> from URI",
                             "DEBUG Set extension_data to <redacted> from URI",
                         }));
}

TEST_F(ConnectionFileTest, AUriPortUnderWebsocketAndAnUnparsableText) {
  set_setting_transport(1);
  ConnectionConfig config;
  config.apply_uri("desk.example:7443");
  EXPECT_EQ(config.fields.web_port, 7443);
  EXPECT_EQ(config.fields.quic_port, std::nullopt);
  config.apply_uri("wss://other.example:1/?transport=quic");
  config.apply_uri("https://other.example:99999/");
  config.apply_uri("");
  EXPECT_EQ(config.fields.host, "desk.example");
  EXPECT_EQ(config.fields.transport_selection, std::nullopt);
  auto lines = log_.take();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            (std::vector<std::string>{"DEBUG Parsing config from URI", "DEBUG Parsing config from URI",
                                      "DEBUG Parsing config from URI"}));
}

TEST_F(ConnectionFileTest, AGatewayTokenIsReplacedByTheCommandLine) {
  ConnectionConfig config;
  config.apply_uri("desk.example?gatewaytoken=from-uri");
  ASSERT_TRUE(apply_words(config, {"--extension-data", "from-line"}));
  EXPECT_EQ(config.fields.extension_data->as_str(), "from-line");
}

TEST_F(ConnectionFileTest, SaveAndReadBack) {
  ConnectionConfig config;
  config.apply_uri("https://carol:secret-pass@desk.example:8000/web/?authtoken=tok-s&gatewaytoken=gw-s#sess-9");
  ASSERT_TRUE(apply_words(config, {"--proxy", "http://pu:proxy-pass@proxy.example:3128", "--transport", "quic",
                                   "--quic-port", "4433", "--fullscreen"}));
  const std::string path = folder_ / "saved.vyx";
  auto file = corvanes::glib::Ref<GFile>::adopt(g_file_new_for_path(path.c_str()));
  ASSERT_TRUE(config.save_connection_file(file.get()).ok());
  const std::string bytes = file_text(path);
  for (const char* secret :
       {"secret-pass", "tok-s", "gw-s", "proxy-pass", "proxy.example", "quic", "4433", "fullscreen", "transport"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in:\n" << bytes;
  }
  EXPECT_EQ(bytes, "[connect]\nhost=desk.example\nport=8000\nsessionid=sess-9\nuser=carol\nweburlpath=/web\n");

  ConnectionConfig again;
  ASSERT_TRUE(again.apply_connection_file(file.get()).ok());
  EXPECT_EQ(again.fields.host, "desk.example");
  EXPECT_EQ(again.fields.web_port, 8000);
  EXPECT_EQ(again.fields.session_id, "sess-9");
  EXPECT_EQ(again.fields.username, "carol");
  EXPECT_EQ(again.fields.web_url_path, "/web");
  EXPECT_FALSE(again.fields.password);
  EXPECT_FALSE(again.fields.auth_token);
  EXPECT_FALSE(again.fields.extension_data);
}

TEST_F(ConnectionFileTest, SavePortRules) {
  const std::string path = folder_ / "saved.vyx";
  auto file = corvanes::glib::Ref<GFile>::adopt(g_file_new_for_path(path.c_str()));
  auto state = settings(kStateConnectionSchema);
  {
    // Neither host nor web port, and the setting holds 0: neither key.
    g_settings_set_value(state.get(), "web-port", g_variant_new_uint16(0));
    ConnectionConfig config;
    ASSERT_TRUE(config.save_connection_file(file.get()).ok());
    EXPECT_EQ(file_text(path), "");
  }
  {
    // An explicit 0 writes no port even when the setting holds one.
    g_settings_set_value(state.get(), "web-port", g_variant_new_uint16(5005));
    ConnectionConfig config;
    config.fields.web_port = 0;
    ASSERT_TRUE(config.save_connection_file(file.get()).ok());
    EXPECT_EQ(file_text(path), "");
  }
  {
    // Unset: the setting's port.
    ConnectionConfig config;
    ASSERT_TRUE(config.save_connection_file(file.get()).ok());
    EXPECT_EQ(file_text(path), "[connect]\nport=5005\n");
  }
}

TEST_F(ConnectionFileTest, AFailedSaveIsReturned) {
  vyx_standin_queue_error("vyx_connection_file_save", G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
  ConnectionConfig config;
  auto file = corvanes::glib::Ref<GFile>::adopt(g_file_new_for_path((folder_ / "x.vyx").c_str()));
  auto result = config.save_connection_file(file.get());
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().matches(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED));
  EXPECT_EQ(result.error().message, "refused");
}

}  // namespace
}  // namespace viewer::config::testing
