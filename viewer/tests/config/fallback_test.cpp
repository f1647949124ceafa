// Settings fallbacks read at every use: with the real schemas (a setting changed between two
// reads) and with the test schema set, whose port keys have other types and whose enumerations
// have one value more than the SDK knows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/src/config/proxy_password_store.hpp"
#include "viewer/tests/config/config_fixture.hpp"
#include "viewer/tests/config/config_log.hpp"
#include "vyx-standin/control.h"

namespace viewer::config::testing {
namespace {

using vyx::TransportSelection;

// Set by the test's CMake definition: which schema set this binary runs with.
#ifdef VYX_CONFIG_TEST_SCHEMAS
constexpr bool kTestSchemas = true;
#else
// Writes values through GSettings and checks what a connection config's getters make of them, with
// no reload step between a write and the next read. The flag is fixed at build time, and a test
// that needs the key types or extra values of one schema set skips itself under the other. Values
// set explicitly in the config's fields take precedence over the settings. The last test fills
// those fields from a file, a URI and command-line words, and checks which of them clear_target()
// resets; it runs with either schema set.
constexpr bool kTestSchemas = false;
#endif

// Adds nothing to ConfigTest except a suite name; each test builds its own config.
class FallbackTest : public ConfigTest {};

TEST_F(FallbackTest, ASettingChangedBetweenReadsApplies) {
  // g_settings_set_value() needs a value of the key's own type, and the 16-bit ports written below
  // do not fit the test schemas.
  if (kTestSchemas) GTEST_SKIP() << "needs the real schemas' key types";
  ConnectionConfig config;
  auto state = settings(kStateConnectionSchema);
  auto audio = settings(kAudioSchema);
  auto extensions = settings(kExtensionsSchema);
  // The new variant is floating and the setter consumes it, so there is nothing to release.
  g_settings_set_value(state.get(), "web-port", g_variant_new_uint16(1111));
  g_settings_set_value(state.get(), "quic-port", g_variant_new_uint16(2222));
  g_settings_set_enum(state.get(), "transport", 2);
  g_settings_set_uint(audio.get(), "frame-length", 11);
  g_settings_set_uint(audio.get(), "playback-channels", 6);
  g_settings_set_enum(extensions.get(), "load-policy", 1);
  EXPECT_EQ(config.web_port(), 1111);
  EXPECT_EQ(config.quic_port(), 2222);
  EXPECT_EQ(config.transport_selection(), TransportSelection::Quic);
  // Frame lengths are rounded up to the next supported step, so the stored 11 reads as 20.
  EXPECT_EQ(config.audio_frame_length(), 20u);
  EXPECT_EQ(config.audio_playback_channels(), 6u);
  EXPECT_EQ(config.extensions_load_policy(), vyx::ExtensionsManagerLoadPolicy::All);
  g_settings_set_value(state.get(), "web-port", g_variant_new_uint16(3333));
  // A stored 0 is a real value: the getter must return it and not the fallback port.
  g_settings_set_value(state.get(), "quic-port", g_variant_new_uint16(0));
  g_settings_set_enum(state.get(), "transport", 1);
  g_settings_set_uint(audio.get(), "frame-length", 41);
  g_settings_set_uint(audio.get(), "playback-channels", 9);
  g_settings_set_enum(extensions.get(), "load-policy", 0);
  // Created and emptied after the writes, so that it holds lines from the second round of reads
  // only.
  ConfigLog log;
  log.take();
  EXPECT_EQ(config.web_port(), 3333);
  EXPECT_EQ(config.quic_port(), 0);
  EXPECT_EQ(config.transport_selection(), TransportSelection::Websocket);
  EXPECT_EQ(config.audio_frame_length(), 60u);
  EXPECT_EQ(config.audio_playback_channels(), 8u);
  EXPECT_EQ(config.extensions_load_policy(), vyx::ExtensionsManagerLoadPolicy::OnlySigned);
  // The channel count cut from 9 to 8 is reported once, while the frame length raised from 41 to
  // 60 passes silently.
  EXPECT_EQ(log.take(), std::vector<std::string>{"WARNING Unsupported audio-playback-channels=9, using 8"});
  // Frame-length steps on both sides of each limit.
  const std::pair<guint, guint> steps[] = {{0, 0},   {1, 10},  {10, 10}, {11, 20},   {20, 20},
                                           {21, 40}, {40, 40}, {41, 60}, {1000, 60}, {G_MAXUINT32, 60}};
  // The steps are 0, 10, 20, 40 and 60: 20 stays, 21 goes up to 40, and everything above 40 ends
  // at 60, even the largest guint.
  for (auto [stored, read] : steps) {
    g_settings_set_uint(audio.get(), "frame-length", stored);
    EXPECT_EQ(config.audio_frame_length(), read) << stored;
  }
}

TEST_F(FallbackTest, ListsFromTheSettings) {
  if (kTestSchemas) GTEST_SKIP() << "needs the real schemas";
  ConnectionConfig config;
  auto state = settings(kStateConnectionSchema);
  const char* channels[] = {"ns::a", "ns::b", nullptr};
  g_settings_set_strv(state.get(), "custom-channels", channels);
  EXPECT_EQ(config.custom_channels(), "ns::a,ns::b");
  // A null array stores an empty list, which must read as nullopt and not as an empty string.
  g_settings_set_strv(state.get(), "custom-channels", nullptr);
  EXPECT_EQ(config.custom_channels(), std::nullopt);
  const char* versions[] = {"Vyx20Basic", "Kqt10", nullptr};
  g_settings_set_strv(state.get(), "kqt-alpn-versions", versions);
  EXPECT_EQ(config.kqt_alpn_versions(), "Vyx20Basic,Kqt10");
  // One repeated version rejects the whole list; it is not reduced to a single entry.
  const char* refused[] = {"Kqt10", "Kqt10", nullptr};
  g_settings_set_strv(state.get(), "kqt-alpn-versions", refused);
  EXPECT_EQ(config.kqt_alpn_versions(), std::nullopt);
}

TEST_F(FallbackTest, TheProxyFromTheSettings) {
  if (kTestSchemas) GTEST_SKIP() << "needs the real schemas";
  ConnectionConfig config;
  auto proxy_settings = settings(kProxySchema);
  g_settings_set_enum(proxy_settings.get(), "type", 3);
  g_settings_set_string(proxy_settings.get(), "hostname", "proxy.example");
  g_settings_set_value(proxy_settings.get(), "port", g_variant_new_uint16(3128));
  // An empty user name must reach the proxy as null, not as an empty string.
  g_settings_set_string(proxy_settings.get(), "username", "");
  auto proxy = config.proxy();
  EXPECT_EQ(proxy.proxy_type(), vyx::ProxyType::Http);
  EXPECT_EQ(proxy.uri(), "http://proxy.example:3128");
  // The caller owns the returned string. g_free() accepts null, so the same cleanup works with and
  // without a user name.
  char* user = vyx_standin_proxy_dup_username(proxy.raw());
  EXPECT_EQ(user, nullptr);
  g_free(user);
  // A null expectation asks that the proxy carries no password at all.
  EXPECT_TRUE(vyx_standin_proxy_has_password(proxy.raw(), nullptr));
  // The old key is never read by the getter: the password comes from the keyring store.
  g_settings_set_boolean(proxy_settings.get(), "require-password", TRUE);
  g_settings_set_string(proxy_settings.get(), "username", "pu");
  g_settings_set_string(proxy_settings.get(), "password", "old-key-pass");
  auto proxy_with_user = config.proxy();
  // Nothing has loaded the password store in this test, so even with a user name and the tick the
  // proxy goes out without a password.
  EXPECT_TRUE(vyx_standin_proxy_has_password(proxy_with_user.raw(), nullptr));
  user = vyx_standin_proxy_dup_username(proxy_with_user.raw());
  EXPECT_STREQ(user, "pu");
  g_free(user);
  // Without "require-password" the user name stays in the settings and goes nowhere.
  g_settings_set_boolean(proxy_settings.get(), "require-password", FALSE);
  // proxy() builds its result from the current settings, so a new call is needed after each
  // change; the proxies fetched earlier are not looked at again.
  auto proxy_unticked = config.proxy();
  user = vyx_standin_proxy_dup_username(proxy_unticked.raw());
  EXPECT_EQ(user, nullptr);
  g_free(user);
  EXPECT_EQ(proxy_unticked.uri(), "http://proxy.example:3128");
  // Building proxies must not start a keyring operation by itself.
  EXPECT_EQ(ProxyPasswordStore::instance().pending(), 0u);
}

TEST_F(FallbackTest, OtherStoredTypesGiveTheFallbacks) {
  if (!kTestSchemas) GTEST_SKIP() << "needs the test schema set";
  ConnectionConfig config;
  // The test schemas store the ports with another type, so the getter cannot take the value and
  // returns the fallback.
  EXPECT_EQ(config.web_port(), kFallbackPort);
  EXPECT_EQ(config.quic_port(), kFallbackPort);
  auto state = settings(kStateConnectionSchema);
  g_settings_set_enum(state.get(), "transport", 3);
  EXPECT_EQ(config.transport_selection(), TransportSelection::Unknown);
  // The mode compares as Unknown but keeps its number, so a value the SDK has no name for is still
  // passed on unchanged.
  EXPECT_EQ(config.transport_selection().raw(), 3);
  // The temporary settings object ends with this statement; the written value stays behind for the
  // next read.
  g_settings_set_enum(settings(kExtensionsSchema).get(), "load-policy", 2);
  EXPECT_EQ(config.extensions_load_policy().raw(), 2);
  EXPECT_TRUE(config.extensions_load_policy().is_unknown());
  auto proxy_settings = settings(kProxySchema);
  g_settings_set_enum(proxy_settings.get(), "type", 5);
  g_settings_set_string(proxy_settings.get(), "hostname", "p.example");
  auto proxy = config.proxy();
  EXPECT_EQ(vyx_proxy_get_proxy_type(proxy.raw()), 5);
  // The proxy's port comes out as 0 here, unlike the two connection ports, which use
  // kFallbackPort.
  EXPECT_EQ(vyx_standin_proxy_get_port(proxy.raw()), 0);
  // A saved file falls back to 8443 for its port, too.
  corvanes::testing::TempFolder folder;
  const std::string path = folder / "f.vyx";
  auto file = corvanes::glib::Ref<GFile>::adopt(g_file_new_for_path(path.c_str()));
  ASSERT_TRUE(config.save_connection_file(file.get()).ok());
  // The port is written although no field was set, and it is the only entry in the file.
  EXPECT_EQ(file_text(path), "[connect]\nport=8443\n");
  // An explicit value still wins.
  config.fields.web_port = 1;
  EXPECT_EQ(config.web_port(), 1);
}

TEST_F(FallbackTest, ClearTargetKeepsProxyChannelsAndSessionOptions) {
  corvanes::testing::TempFolder folder;
  auto file = write_file(folder / "t.vyx",
                         "[connect]\nhost=h.example\nport=5000\ntransport=quic\nuser=u\npassword=p\nsessionid=s\n"
                         "authtoken=t\nextensiondata=e\nweburlpath=/w\nproxytype=http\nproxyhost=p.example\n"
                         "[options]\ncustomchannels=ns::a\nfullscreen=true\n");
  struct Source {
    const char* name;
    // Returns void because the ASSERT macros inside need it. A failed one leaves just the lambda,
    // and the checks after it still run.
    std::function<void(ConnectionConfig&)> apply;
  };
  const std::vector<Source> sources = {
      {"file", [&](ConnectionConfig& c) { ASSERT_TRUE(c.apply_connection_file(file.get()).ok()); }},
      {"URI",
       [](ConnectionConfig& c) {
         c.apply_uri("https://u:p@h.example:5000/w?transport=quic&authtoken=t&gatewaytoken=e#s");
         // These words add the proxy, channel and full-screen values that have to survive the
         // clearing.
         ASSERT_TRUE(apply_words(c, {"--proxy", "http://p.example:1", "--custom-channels", "ns::a", "--fullscreen"}));
       }},
      {"command line",
       [](ConnectionConfig& c) {
         // No host, user or session is given here, so for those fields this source only shows that
         // clearing leaves them unset.
         ASSERT_TRUE(apply_words(c, {"--transport", "quic", "--web-port", "5000", "--quic-port", "5001", "--auth-token",
                                     "t", "--extension-data", "e", "--proxy", "http://p.example:1", "--custom-channels",
                                     "ns::a", "--fullscreen"}));
       }},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    // A fresh config per source, so that no value left by the previous one can satisfy a check.
    ConnectionConfig config;
    source.apply(config);
    config.clear_target();
    const auto& f = config.fields;
    EXPECT_FALSE(f.host);
    EXPECT_FALSE(f.web_url_path);
    EXPECT_FALSE(f.session_id);
    EXPECT_FALSE(f.username);
    EXPECT_FALSE(f.password);
    EXPECT_FALSE(f.auth_token);
    EXPECT_FALSE(f.extension_data);
    EXPECT_FALSE(f.transport_selection);
    // With the port fields unset, the getters go back to reading the settings.
    EXPECT_FALSE(f.web_port);
    EXPECT_FALSE(f.quic_port);
    // From here on come the values that do not belong to a target and must still hold what the
    // source gave them.
    EXPECT_TRUE(f.proxy);
    EXPECT_EQ(f.custom_channels, "ns::a");
    EXPECT_EQ(f.fullscreen, true);
  }
}

}  // namespace
}  // namespace viewer::config::testing
