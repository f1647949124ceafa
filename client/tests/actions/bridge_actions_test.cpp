// The installed handlers through the real page bridge: the page's request reaches the handler
// through the window's adapter, and the reply, or the window's change, is the real one.

#include <nlohmann/json.hpp>

#include "client/src/actions/install_handlers.hpp"
#include "client/tests/window/window_test_support.hpp"

namespace corvanes::window::testing {
namespace {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kProdAddress = "https://prod.client.corvanes.example/";

std::string post(std::string_view action, nlohmann::json payload) {
  std::string text =
      nlohmann::json{{"Version", "1.0"}, {"Action", action}, {"ActionType", "REQUEST"}, {"Payload", payload}}.dump();
  return fmt::format("window.postToClient({});", nlohmann::json(text).dump());
}

class BridgeActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_settings();
    use_proxy_port(service().port());
    service().clear_records();
    actions::install_page_action_handlers();
  }

  TestWindow window_on_bridge_page() {
    save_registration(kProdAddress, "BRIDGE");
    auto window = make_window();
    EXPECT_TRUE(wait_for_page(window.view(), "Bridge test page"));
    return window;
  }

  const std::vector<std::string>& received() { return service().received_by_page(); }
};

TEST_F(BridgeActionsTest, AnsweredAndUnansweredActions) {
  auto window = window_on_bridge_page();
  LogLines log;

  // Actions that only change the window: their effect shows, and the page gets nothing.
  run_in_page(window.view(), post("STATE_CHANGE", {{"State", "CUSTOMIZATION"},
                                                   {"StateConfig", {{"CustomerBranding", {{"ForgotPasswordLink", "https://forgot.example.test/"}}}}}}));
  ASSERT_TRUE(log.wait_for("INFO State changed to CUSTOMIZATION"));
  ASSERT_TRUE(run_until([&] { return window->forgot_password_link().has_value(); }));
  EXPECT_EQ(window->forgot_password_link(), "https://forgot.example.test/");

  run_in_page(window.view(), post("SETTINGS_UPDATE", {{"UserSettings", {{"WebClientEndpoint", "https://eu.client.corvanes.example/"}}}}));
  ASSERT_TRUE(run_until([&] { return window->regionalized_webclient_url().has_value(); }));
  EXPECT_EQ(window->regionalized_webclient_url(), "https://eu.client.corvanes.example/");

  // No launcher: nothing at all.
  run_in_page(window.view(), post("DISPLAY_QUENNOCH_URL", {{"URL", "https://signin.example.test/"}}));
  run_in_page(window.view(), post("BROKER_AUTHENTICATION_RESULT", {{"IsAuthenticated", true}}));
  run_in_page(window.view(), post("PUBLISH_LOG", {{"Message", "from the page"}, {"LogLevel", "warn"}}));
  ASSERT_TRUE(log.wait_for("WARN [WEB_CLIENT]from the page"));

  // The one answered action of these: the captured credentials, here none.
  run_in_page(window.view(), post("AUTH_CONTEXT", {{"AuthContextRequestType", "ReconnectionContext"},
                                                   {"AuthContextInputs", {{"SessionProtocol", "KELVOR"}}}}));
  ASSERT_TRUE(run_until([&] { return !received().empty(); }));
  EXPECT_THAT(received(), ElementsAre(R"({"Version":"1.0","Action":"AUTH_CONTEXT","ActionType":"RESPONSE","Payload":{"UserName":"","Password":""}})"));

  // The platform details and the saved list (none in the test's home folder).
  run_in_page(window.view(), post("GET_PLATFORM_DETAILS", "any"));
  ASSERT_TRUE(run_until([&] { return received().size() > 1; }));
  nlohmann::json details = nlohmann::json::parse(received()[1]);
  EXPECT_EQ(details["Action"], "GET_PLATFORM_DETAILS");
  EXPECT_EQ(details["Payload"]["Platform"], "Linux");
  EXPECT_EQ(details["Payload"]["DeviceId"].get<std::string>().size(), 36u);
  // The test service is the web view's proxy, set as a custom one.
  EXPECT_EQ(details["Payload"]["PlatformSettings"]["ProxyType"], "CustomProxy");
  run_in_page(window.view(), post("MIGRATE_REGISTRATION_CODES", nlohmann::json::array()));
  ASSERT_TRUE(run_until([&] { return received().size() > 2; }));
  EXPECT_EQ(received()[2],
            R"({"Version":"1.0","Action":"MIGRATE_REGISTRATION_CODES","ActionType":"RESPONSE","Payload":{"RegistrationCodes":[]}})");
  EXPECT_FALSE(log.contains("No handler available"));
  EXPECT_FALSE(log.contains("Unknown payload"));
}

TEST_F(BridgeActionsTest, SamlRedirectionOpensTheBrowserAndWaits) {
  auto window = window_on_bridge_page();
  e2e::FakeBrowser& browser = *WindowTestWorld::get().browser;
  std::size_t opened_before = browser.opened().size();
  const std::string idp = "https://idp.example.test/sso?SAMLRequest=abc&state=first&state=st4te";
  run_in_page(window.view(),
              post("STATE_CHANGE", {{"State", "SAML_QVM_REDIRECTION_START"},
                                    {"StateConfig", {{"AuthRedirectUrl", idp},
                                                     {"FailedRedirectFallbackUrl", std::string(kProdAddress) + "error/"}}}}));
  ASSERT_TRUE(run_until([&] { return browser.opened().size() > opened_before; }));
  EXPECT_EQ(browser.opened().back(), idp);
  ASSERT_TRUE(run_until([&] { return window->is_waiting_for_sso_info(); }));
  EXPECT_THAT(received(), IsEmpty());
  window->stop_sso_info_wait();
}

}  // namespace
}  // namespace corvanes::window::testing
