// No secret given through any source reaches a log line or the SDK's call log; secrets are
// logged as "<redacted>" and their bytes are zeroed when replaced, cleared or released.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/secret_releases.hpp"
#include "viewer/tests/config/config_fixture.hpp"
#include "viewer/tests/config/config_log.hpp"
#include "vyx-standin/control.h"

namespace viewer::config::testing {
namespace {

const char* const kSecrets[] = {"FILEPASS7",   "FILETOKEN7", "FILEEXT7", "FILEPROXYPW7", "URIPASS7",    "URITOKEN7",
                                "URIGATEWAY7", "LINETOKEN7", "LINEEXT7", "LINEGATEWAY7", "LINEPROXYPW7"};

std::vector<std::string> call_log() {
  std::vector<std::string> calls;
  for (guint i = 0;; ++i) {
    corvanes::testing::RecordedCall call(vyx_standin_get_call(nullptr, i));
    if (!call) break;
    calls.push_back(call.str());
  }
  return calls;
}

class SecretAuditTest : public ConfigTest {};

TEST_F(SecretAuditTest, EverySourceLogsSecretsRedactedInOrder) {
  ASSERT_STREQ(g_getenv("G_MESSAGES_DEBUG"), "all");
  corvanes::testing::TempFolder folder;
  auto file = write_file(folder / "t.vyx",
                         "[connect]\nhost=file.example\nuser=fu\npassword=FILEPASS7\nauthtoken=FILETOKEN7\n"
                         "extensiondata=FILEEXT7\nproxytype=http\nproxyhost=p.example\nproxyuser=pu\n"
                         "proxypassword=FILEPROXYPW7\n");
  ConfigLog log;
  log.take();
  ConnectionConfig config;
  ASSERT_TRUE(config.apply_connection_file(file.get()).ok());
  config.apply_uri("https://uu:URIPASS7@uri.example/?authtoken=URITOKEN7&gatewaytoken=URIGATEWAY7");
  const std::string endpoints =
      R"([{"transport":"quic","port":"1","hostname":"e","gateway_auth_token":"LINEGATEWAY7","ip_version":"IPv4",)"
      R"("gateway_type":"g"}])";
  ASSERT_TRUE(apply_words(config, {"--log-level", "info", "--disable-prompt-reconnect", "--disable-quic-probe",
                                   "--connection-block-retry-attempts", "30", "--transport", "websocket", "--proxy",
                                   "http://lu:LINEPROXYPW7@proxy.example:1234", "--auth-token", "LINETOKEN7",
                                   "--extension-data", "LINEEXT7", "--extended-vyx-endpoints", endpoints}));
  EXPECT_TRUE(config.extended_endpoints().empty());
  EXPECT_EQ(log.take(),
            (std::vector<std::string>{
                "DEBUG Parsing config from connection file",
                "DEBUG Set host to file.example from connection file",
                "DEBUG Set username to fu from connection file",
                "DEBUG Set password to <redacted> from connection file",
                "DEBUG Set auth_token to <redacted> from connection file",
                "DEBUG Set extension_data to <redacted> from connection file",
                "DEBUG Set proxy to ProxyType::Http proxy from connection file",
                "DEBUG Parsing config from URI",
                "DEBUG Set host to uri.example from URI",
                "DEBUG Set web_url_path to  from URI",
                "DEBUG Set username to uu from URI",
                "DEBUG Set password to <redacted> from URI",
                "DEBUG Set auth_token to <redacted> from URI",
                "DEBUG Set extension_data to <redacted> from URI",
                "DEBUG Parsing config from command line",
                "DEBUG Set transport_selection to TransportSelection::Websocket from command line",
                "DEBUG Set proxy to ProxyType::Http proxy from command line",
                "DEBUG Set auth_token to <redacted> from command line",
                "DEBUG Set extended_vyx_endpoints to <redacted> from command line",
                "DEBUG Set extension_data to <redacted> from command line",
                "DEBUG Set prompt_reconnect to false from command line",
                "DEBUG Set connection_block_retry_attempts to 30 from command line",
                "DEBUG Set enable_quic_probe to false from command line",
                "INFO Found VyxEndpoint not valid (transport 'quic')",
                "INFO Endpoint VyxEndpoint { transport: \"quic\", port: \"1\", hostname: \"e\", gateway_auth_token: "
                "Some(<redacted>), tcp_port: None, tcp_hostname: None, ip_version: \"IPv4\", gateway_type: \"g\" } is "
                "invalid. Discarded",
            }));
  // Saving writes no secret either, and the SDK's call log holds none.
  auto saved = corvanes::glib::Ref<GFile>::adopt(g_file_new_for_path((folder / "saved.vyx").c_str()));
  ASSERT_TRUE(config.save_connection_file(saved.get()).ok());
  const std::string bytes = file_text(folder / "saved.vyx");
  auto everything = log.everything();
  auto calls = call_log();
  EXPECT_FALSE(calls.empty());
  for (const char* secret : kSecrets) {
    SCOPED_TRACE(secret);
    for (const auto& line : everything) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    for (const auto& call : calls) EXPECT_EQ(call.find(secret), std::string::npos) << call;
    EXPECT_EQ(bytes.find(secret), std::string::npos) << bytes;
  }
}

TEST_F(SecretAuditTest, ReplacedClearedAndReleasedSecretsAreZeroed) {
  corvanes::testing::SecretReleases hook;
  const std::string long_secret(64, 'S');
  {
    ConnectionConfig config;
    config.set_password(long_secret);
    config.set_auth_token(long_secret);
    hook.wiped_copies_of(0);
    config.set_password("short");
    EXPECT_EQ(hook.wiped_copies_of(long_secret.size()), 1u);
    config.set_auth_token(std::nullopt);
    EXPECT_EQ(hook.wiped_copies_of(long_secret.size()), 1u);
    ASSERT_TRUE(apply_words(config, {"--extension-data", long_secret, "--auth-token", long_secret}));
    hook.wiped_copies_of(0);
    config.apply_uri("https://u:" + long_secret + "@h.example/?gatewaytoken=" + long_secret);
    // The URI's password and gateway token replaced the earlier ones.
    EXPECT_GE(hook.wiped_copies_of(long_secret.size()), 1u);
    config.clear_target();
    EXPECT_GE(hook.wiped_copies_of(long_secret.size()), 3u);
    config.set_password(long_secret);
    hook.wiped_copies_of(0);
  }
  // Released with the record.
  EXPECT_GE(hook.wiped_copies_of(long_secret.size()), 1u);
}

}  // namespace
}  // namespace viewer::config::testing
