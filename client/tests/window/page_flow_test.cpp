// The page flow through the real web view: the first page, the registration road, the built-in
// no-connection page and its commands, the proxy, the navigation policy and the desktop browser.

#include "client/tests/window/window_test_support.hpp"

namespace corvanes::window::testing {
namespace {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kProdAddress = "https://prod.client.corvanes.example/";

class PageFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_settings();
    use_proxy_port(service().port());
    service().clear_records();
  }
};

// The no-connection page's "Try again" button, as the user would press it.
void press_try_again(WebKitWebView* view) { run_in_page(view, "document.getElementById('retry-button').click();"); }

// --- first page and registration ---------------------------------------------------------------

TEST_F(PageFlowTest, EmptySettingsShowTheRegistrationPageAndItsCodeLoadsTheStageWebClient) {
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Registration Page"));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.get())));
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window.get())), GTK_WIDGET(window.view()));

  run_in_page(window.view(),
              "document.getElementById('registration-code').value = 'ABC123+xyz';"
              "document.getElementById('register-button').click();");
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  EXPECT_EQ(window->current_uri(), "https://prod.client.corvanes.example/?registrationCode=ABC123+xyz");
  auto seen = requests_for(kProdHost);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().path, "/?registrationCode=ABC123+xyz");
  EXPECT_EQ(seen.front().scheme, "https");
  EXPECT_EQ(window->posted_registration_code(), "ABC123+xyz");
  // A code entered on the registration page is saved only when the page reports it.
  EXPECT_EQ(saved(app::settings::kRegistrationCode), "");
  EXPECT_EQ(saved(app::settings::kWebClientUrl), "");
}

struct FirstPageCase {
  const char* name;
  const char* launch_code;  // the window's "reg-code", or none
  const char* saved_url;    // saved registration, "" for none
  const char* saved_code;
  const char* title;  // the page finally shown
  const char* uri;    // its address ("about:blank" for a built-in page)
  const char* saved_url_after;
  const char* saved_code_after;
};

class FirstPageTest : public PageFlowTest, public ::testing::WithParamInterface<FirstPageCase> {};

TEST_P(FirstPageTest, ComesFromTheSavedOrLaunchRegistration) {
  const FirstPageCase& c = GetParam();
  save_registration(c.saved_url, c.saved_code);
  LogLines log;
  auto window = make_window("reg-code", c.launch_code);
  ASSERT_TRUE(wait_for_page(window.view(), c.title)) << title_of(window.view());
  EXPECT_EQ(window->current_uri(), c.uri);
  EXPECT_EQ(saved(app::settings::kWebClientUrl), c.saved_url_after);
  EXPECT_EQ(saved(app::settings::kRegistrationCode), c.saved_code_after);
  EXPECT_FALSE(log.contains("Unable to Reach the webclient"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstPageTest,
    ::testing::Values(FirstPageCase{"SavedRegistration", nullptr, "https://eu-west-1.client.corvanes.example/",
                                    "SAVED1", "Bridge test page",
                                    "https://eu-west-1.client.corvanes.example/?registrationCode=SAVED1",
                                    "https://eu-west-1.client.corvanes.example/", "SAVED1"},
                      // A launch code is saved with its stage address and then loaded as the saved one.
                      FirstPageCase{"LaunchCode", "LAUNCH42", "", "", "Bridge test page",
                                    "https://prod.client.corvanes.example/?registrationCode=LAUNCH42", kProdAddress,
                                    "LAUNCH42"},
                      FirstPageCase{"LaunchCodeOfAGovernmentRegion", "cvosu+QWERTY12", "", "", "Bridge test page",
                                    "https://osu.client-gov.corvanes.example/?registrationCode=cvosu+QWERTY12",
                                    "https://osu.client-gov.corvanes.example/", "cvosu+QWERTY12"},
                      // An unsupported region writes nothing; its no-connection page gives way to the first page.
                      FirstPageCase{"LaunchCodeOfAnUnsupportedRegion", "xxDCAx+CODE", "", "", "Registration Page",
                                    "about:blank", "", ""}),
    [](const auto& info) { return info.param.name; });

struct AddressCase {
  const char* name;
  app::WebClientStage stage;
  const char* regional;  // the page's regional address, or none
  const char* code;
  const char* saved_url;  // "" when nothing is written
};

class RegistrationAddressTest : public PageFlowTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(RegistrationAddressTest, FollowsRegionalAddressThenRegionPrefixThenStage) {
  const AddressCase& c = GetParam();
  auto window = make_window("web-client-stage", static_cast<gint>(c.stage));
  if (c.regional) window->set_regionalized_webclient_url(c.regional);
  window->show_web_client_for_registration_code(c.code, false);
  EXPECT_EQ(saved(app::settings::kWebClientUrl), c.saved_url);
  EXPECT_EQ(saved(app::settings::kRegistrationCode), *c.saved_url ? c.code : "");
  // Saving loads nothing: the view still has its first page, the built-in registration page.
  EXPECT_FALSE(window->current_uri().starts_with("https:")) << window->current_uri();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationAddressTest,
    ::testing::Values(
        AddressCase{"StageProd", app::WebClientStage::Prod, nullptr, "ABCDEFGHIJKL", kProdAddress},
        AddressCase{"StageDev", app::WebClientStage::Dev, nullptr, "ABCDEFGHIJKL",
                    "https://dev.client.corvanes.example:8001/"},
        AddressCase{"OsuPrefixWinsOverStage", app::WebClientStage::Prod, nullptr, "cvosu+ABCDEFG",
                    "https://osu.client-gov.corvanes.example/"},
        AddressCase{"PdtPrefix", app::WebClientStage::Beta, nullptr, "FRpdt+ABCDEFG",
                    "https://pdt.client-gov.corvanes.example/"},
        AddressCase{"PrefixInUpperCaseIsNoPrefix", app::WebClientStage::Gamma, nullptr, "CVOSU+ABCDEFG",
                    "https://gamma.client.corvanes.example/"},
        AddressCase{"CodeWithoutPlusHasNoRegion", app::WebClientStage::Prod, nullptr, "cvosuABCDEFG", kProdAddress},
        AddressCase{"RegionalAddressWinsOverPrefix", app::WebClientStage::Prod,
                    "https://eu-west-1.client.corvanes.example/", "cvosu+ABCDEFG",
                    "https://eu-west-1.client.corvanes.example/"},
        AddressCase{"UnsupportedRegionWritesNothing", app::WebClientStage::Prod, nullptr, "euLcK1+ABCDEFG", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(PageFlowTest, UnsupportedRegionShowsTheNoConnectionPageWhoseLinkResetsTheSavedRegistration) {
  save_registration(kProdAddress, "OLDCODE");
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  window->show_web_client_for_registration_code("apaxx+CODE", true);
  ASSERT_TRUE(wait_for_page(window.view(), "No internet connection"));
  EXPECT_EQ(saved(app::settings::kRegistrationCode), "OLDCODE");

  run_in_page(window.view(), "document.getElementById('reset-link').click();");
  ASSERT_TRUE(wait_for_page(window.view(), "Registration Page"));
  EXPECT_EQ(saved(app::settings::kRegistrationCode), "");
  EXPECT_EQ(saved(app::settings::kWebClientUrl), "");
}

// --- no connection and retry -------------------------------------------------------------------

TEST_F(PageFlowTest, ClosedProxyPortShowsTheNoConnectionPageAndTryAgainLoadsOnceItIsOpen) {
  auto started = e2e::TestService::start(WindowTestWorld::get().certificate.certificate.get());
  ASSERT_TRUE(started);
  e2e::TestService& proxy = *started.value();
  use_proxy_port(proxy.port());
  proxy.close_port();
  save_registration(kProdAddress, "CODE1");
  LogLines log;

  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "No internet connection"));
  EXPECT_TRUE(log.contains("Unable to Reach the webclient. Load failed "));
  EXPECT_EQ(window->current_uri(), "about:blank");

  ASSERT_TRUE(proxy.reopen_port());
  press_try_again(window.view());
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  EXPECT_EQ(window->current_uri(), "https://prod.client.corvanes.example/?registrationCode=CODE1");
  ASSERT_FALSE(proxy.requests().empty());
  EXPECT_EQ(proxy.requests().front().path, "/?registrationCode=CODE1");
}

TEST_F(PageFlowTest, UntrustedCertificateShowsTheNoConnectionPageAndTryAgainLoadsOnceItIsTrusted) {
  std::string address = std::string("https://") + kUntrustedHost + "/";
  save_registration(address, "CODE2");
  LogLines log;

  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "No internet connection"));
  EXPECT_TRUE(log.contains("Unable to Reach the webclient. Load failed "));
  // The tunnel was opened, but no request was sent over the refused connection.
  EXPECT_THAT(service().tunnels(), ::testing::Contains(std::string(kUntrustedHost) + ":443"));
  EXPECT_THAT(requests_for(kUntrustedHost), IsEmpty());

  WindowTestWorld::get().trust(kUntrustedHost);
  press_try_again(window.view());
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  EXPECT_EQ(window->current_uri(), address + "?registrationCode=CODE2");
}

TEST_F(PageFlowTest, RetryOnTheDevStageFallsBackToProdForGood) {
  LogLines log;
  auto window = make_window("web-client-stage", static_cast<gint>(app::WebClientStage::Dev), "reg-code", "DEVCODE");
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  window->load_no_connection_page();
  ASSERT_TRUE(wait_for_page(window.view(), "No internet connection"));

  press_try_again(window.view());
  ASSERT_TRUE(log.wait_for("Permanently fallback to prod stage as dev one is not available"));
  EXPECT_EQ(window->web_client_stage(), app::WebClientStage::Prod);
  // The launch code made the saved address the dev one; the retry loads the saved address with it.
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  EXPECT_EQ(window->current_uri(), "https://dev.client.corvanes.example:8001/?registrationCode=DEVCODE");
  window->show_web_client_for_registration_code("NEXTCODE", false);
  EXPECT_EQ(saved(app::settings::kWebClientUrl), kProdAddress);
}

// --- proxy -------------------------------------------------------------------------------------

TEST_F(PageFlowTest, ProxyChangesApplyAtOnce) {
  auto started = e2e::TestService::start(WindowTestWorld::get().certificate.certificate.get());
  ASSERT_TRUE(started);
  e2e::TestService& other = *started.value();
  save_registration(kProdAddress, "CODE4");
  LogLines log;
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  EXPECT_TRUE(log.contains(fmt::format("Using custom proxy server: http://127.0.0.1:{}", service().port())));
  ASSERT_FALSE(requests_for(kProdHost).empty());

  use_proxy_port(other.port());
  ASSERT_TRUE(log.wait_for(fmt::format("Using custom proxy server: http://127.0.0.1:{}", other.port())));
  window->load_url("https://eu-west-1.client.corvanes.example/next");
  ASSERT_TRUE(run_until([&] { return !other.requests().empty(); }));
  EXPECT_EQ(other.requests().front().host, "eu-west-1.client.corvanes.example");
  EXPECT_EQ(other.requests().front().path, "/next");
  EXPECT_THAT(requests_for("eu-west-1.client.corvanes.example"), IsEmpty());

  auto proxy = settings(app::settings::kProxySchema);
  g_settings_set_enum(proxy.get(), app::settings::kProxyType, 0);
  EXPECT_TRUE(log.wait_for("Using no proxy server."));
  g_settings_set_enum(proxy.get(), app::settings::kProxyType, 1);
  EXPECT_TRUE(log.wait_for("Using system proxy server."));
}

// --- navigation ----------------------------------------------------------------------------------

struct NavigationCase {
  const char* name;
  const char* address;
  bool allowed;
  const char* host;
};

class NavigationTest : public PageFlowTest, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(NavigationTest, PageStartedNavigationsStayOnTheServiceDomains) {
  const NavigationCase& c = GetParam();
  save_registration(kProdAddress, "NAV");
  LogLines log;
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  std::string before = window->current_uri();

  run_in_page(window.view(), fmt::format("window.location.href = '{}';", c.address));
  if (c.allowed) {
    ASSERT_TRUE(
        run_until([&] { return window->current_uri() == c.address && !webkit_web_view_is_loading(window.view()); }));
    EXPECT_FALSE(requests_for(c.host).empty());
    EXPECT_FALSE(log.contains("ignoring domain"));
  } else {
    ASSERT_TRUE(log.wait_for(fmt::format("ignoring domain {}", c.host)));
    // Nothing was asked of that host and the page stays.
    run_in_page(window.view(), "window.BrowserMirelCall.onMessage('still here');");
    ASSERT_TRUE(run_until([&] { return !service().received_by_page().empty(); }));
    EXPECT_EQ(window->current_uri(), before);
    EXPECT_THAT(requests_for(c.host), IsEmpty());
    EXPECT_FALSE(log.contains("Unable to Reach the webclient"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationTest,
    ::testing::Values(
        NavigationCase{"ServiceHost", "https://eu-west-1.client.corvanes.example/page", true,
                       "eu-west-1.client.corvanes.example"},
        NavigationCase{"OutsideHost", "https://www.outside.test/page", false, "www.outside.test"},
        NavigationCase{"BareServiceDomain", "https://client.corvanes.example/page", false, "client.corvanes.example"},
        NavigationCase{"ServiceDomainInsideAnotherHost", "https://a.client.corvanes.example.outside.test/page", false,
                       "a.client.corvanes.example.outside.test"}),
    [](const auto& info) { return info.param.name; });

TEST_F(PageFlowTest, TheServiceDomainSettingMovesTheAddressesAndTheAllowListTogether) {
  save_registration(kProdAddress, "DOMAIN");
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  LogLines log;
  EXPECT_TRUE(window->page_may_use_bridge());
  auto service_settings = settings("com.ostrel.corvanesclient.service");
  g_settings_set_string(service_settings.get(), "service-domain", "other-service.test");
  drain();
  // The page shown is no longer one of the service's.
  EXPECT_FALSE(window->page_may_use_bridge());

  window->show_web_client_for_registration_code("NEWCODE", false);
  EXPECT_EQ(saved(app::settings::kWebClientUrl), "https://prod.client.other-service.test/");
  // The old domain is off the list now, the new one on it: its address reaches the proxy.
  run_in_page(window.view(), "window.location.href = 'https://eu-west-1.client.corvanes.example/';");
  ASSERT_TRUE(log.wait_for("ignoring domain eu-west-1.client.corvanes.example"));
  window->load_url("https://prod.client.other-service.test/");
  ASSERT_TRUE(run_until([&] {
    const auto& tunnels = service().tunnels();
    return std::find(tunnels.begin(), tunnels.end(), "prod.client.other-service.test:443") != tunnels.end();
  }));
}

TEST_F(PageFlowTest, LinksGoToTheDesktopBrowserOnlyForWebAddresses) {
  save_registration(kProdAddress, "LINK");
  LogLines log;
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  std::string before = window->current_uri();
  const auto& opened = WindowTestWorld::get().browser->opened();
  std::size_t opened_before = opened.size();

  auto click = [&](const char* address) {
    run_in_page(window.view(), fmt::format("{{ const a = document.createElement('a'); a.href = '{}';"
                                           "document.body.appendChild(a); a.click(); }}",
                                           address));
  };
  click("mailto:someone@outside.test");
  ASSERT_TRUE(log.wait_for(
      "Failed to show uri: 'Only http and https addresses are opened in the desktop browser, not 'mailto''"));
  click("https://www.outside.test/doc?x=1&y=%27");
  ASSERT_TRUE(run_until([&] { return opened.size() > opened_before; })) << ::testing::PrintToString(log.lines());
  EXPECT_THAT(std::vector<std::string>(opened.begin() + static_cast<long>(opened_before), opened.end()),
              ElementsAre("https://www.outside.test/doc?x=1&y=%27"));
  // Links never change the web view.
  EXPECT_EQ(window->current_uri(), before);
  EXPECT_THAT(requests_for("www.outside.test"), IsEmpty());
}

TEST_F(PageFlowTest, ExternalSignInAddressesOpenInTheDesktopBrowserOrFallBackToTheServiceErrorPage) {
  service().set_page("/error", e2e::bridge_test_page());
  save_registration(kProdAddress, "IDP");
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  const auto& opened = WindowTestWorld::get().browser->opened();
  std::size_t opened_before = opened.size();
  LogLines log;

  EXPECT_TRUE(window->open_external_url("https://idp.outside.test/authorize?state=S1",
                                        "https://prod.client.corvanes.example/error?e="));
  EXPECT_TRUE(log.contains("INFO Successfully opened external url"));
  ASSERT_TRUE(run_until([&] { return opened.size() > opened_before; }));
  EXPECT_EQ(opened.back(), "https://idp.outside.test/authorize?state=S1");

  service().clear_records();
  auto failed = window->open_external_url("file:///etc/passwd", "https://prod.client.corvanes.example/error?e=");
  EXPECT_FALSE(failed);
  EXPECT_TRUE(
      log.contains("WARN Could not launch external url Only http and https addresses are opened in the desktop "
                   "browser, not 'file'"));
  EXPECT_TRUE(log.contains("WARN Redirecting embed browser to error page..."));
  ASSERT_TRUE(run_until([&] { return !requests_for(kProdHost).empty(); }));
  EXPECT_EQ(requests_for(kProdHost).front().path, "/error?e=AuthPortalExternalRedirectError");
  EXPECT_EQ(opened.size(), opened_before + 1);
}

// --- the sign-in page watch ----------------------------------------------------------------------

TEST_F(PageFlowTest, AFailedLoadWhileTheSignInPageIsWatchedGoesToTheServiceErrorPage) {
  service().set_page("/error", e2e::bridge_test_page());
  save_registration(kProdAddress, "WATCH");
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  LogLines log;
  window->monitor_quen_noch_page_load("https://prod.client.corvanes.example/error?reason=", true);
  EXPECT_TRUE(log.contains("Removing all scripts"));
  EXPECT_TRUE(
      log.contains("Will redirect to https://prod.client.corvanes.example/error?reason= if there is any error"));
  EXPECT_TRUE(window->is_page_load_monitoring());

  window->load_url("https://unreachable.client.corvanes.example/signin");
  ASSERT_TRUE(run_until([&] {
    return !requests_for(kProdHost).empty() &&
           requests_for(kProdHost).back().path == "/error?reason=AuthPortalUnavailable";
  }));
  EXPECT_FALSE(window->is_page_load_monitoring());
  EXPECT_TRUE(log.contains("Removing the page load timer"));
  EXPECT_TRUE(log.contains("Removing the page load completed handler"));
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  EXPECT_FALSE(log.contains("Quennoch page load timed out"));

  // A watched page that loads ends the watch.
  window->monitor_quen_noch_page_load("https://prod.client.corvanes.example/error?reason=", false);
  window->load_url("https://eu-west-1.client.corvanes.example/signin");
  ASSERT_TRUE(log.wait_for("Login page load completed"));
  EXPECT_FALSE(window->is_page_load_monitoring());
}

}  // namespace
}  // namespace corvanes::window::testing
