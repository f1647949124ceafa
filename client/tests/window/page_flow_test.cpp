// The page flow through the real web view: the first page, the registration road, the built-in
// no-connection page and its commands, the proxy, the navigation policy and the desktop browser.

#include <memory>

#include "client/tests/support/window_test_support.hpp"
#include "common/glib/connect.hpp"
#include "tests/support/gdk_events.hpp"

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

  register_code(window.view(), "ABC123+xyz");
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  EXPECT_EQ(window->current_uri(), "https://prod.client.corvanes.example/?registrationCode=ABC123+xyz");
  auto seen = requests_for(kProdHost);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().path, "/?registrationCode=ABC123+xyz");
  EXPECT_EQ(seen.front().scheme, "https");
  EXPECT_EQ(window->posted_registration_code(), "ABC123+xyz");
  // A code entered on the registration page is saved only when the page reports it.
  EXPECT_EQ(saved(config::settings::kRegistrationCode), "");
  EXPECT_EQ(saved(config::settings::kWebClientUrl), "");
}

// The keyboard is the page's from the start: a code typed as soon as the registration page shows
// goes into its code field, which the page focuses, without a click or Tab first.
TEST_F(PageFlowTest, ACodeTypedAtStartGoesIntoTheRegistrationField) {
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Registration Page"));
  ASSERT_TRUE(run_until([&] {
    return evaluate_in_page(window.view(), "document.activeElement.id") ==
           std::optional<std::string>("registration-code");
  }));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window.get())), GTK_WIDGET(window.view()));
  for (guint key : {GDK_KEY_K, GDK_KEY_7, GDK_KEY_q})
    ASSERT_TRUE(corvanes::testing::press_key(GTK_WIDGET(window.get()), key));
  std::optional<std::string> typed;
  EXPECT_TRUE(run_until([&] {
    typed = evaluate_in_page(window.view(), "document.getElementById('registration-code').value");
    return typed == std::optional<std::string>("K7q");
  })) << typed.value_or("(no answer)");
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
  EXPECT_EQ(saved(config::settings::kWebClientUrl), c.saved_url_after);
  EXPECT_EQ(saved(config::settings::kRegistrationCode), c.saved_code_after);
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

// The registration page's texts for the browser's language. The page reads navigator.language as
// WebKit reports it: the locale's language and region ("de-DE" for de_DE.UTF-8, a modifier kept:
// "sr-RS@latin"), or the web context's preferred language in lower case ("pt-br").
TEST_F(PageFlowTest, TheRegistrationPageSpeaksTheBrowsersLanguageOrItsLanguageWithoutRegionElseEnglish) {
  struct Row {
    const char* language;  // navigator.language
    const char* texts;     // the heading, the button and the page's lang
  };
  const char* const english = "Welcome|Register|en";
  const char* const german = "Willkommen|Registrieren|de";
  const char* const brazilian = "Bem-vindo|Registrar|pt-BR";
  const char* const chinese = "欢迎|注册|zh-CN";
  const Row rows[] = {
      // Exact keys, also those with a region.
      {"en", english},
      {"de", german},
      {"fr", "Bienvenue|S'enregistrer|fr"},
      {"pt-BR", brazilian},
      {"zh-CN", chinese},
      // Other letter cases of the same tags.
      {"pt-br", brazilian},
      {"PT-BR", brazilian},
      {"zh-cn", chinese},
      {"DE", german},
      // A language with a region that has no key of its own: the language's texts.
      {"de-DE", german},
      {"de-AT", german},
      {"de-de", german},
      {"de-DE@euro", german},
      // A locale modifier is not part of the tag: without a region the key alone is left.
      {"de@euro", german},
      {"es@euro", "Bienvenido|Registrar|es"},
      {"pt-BR@euro", brazilian},
      {"fr-FR", "Bienvenue|S'enregistrer|fr"},
      {"fr-CA", "Bienvenue|S'enregistrer|fr"},
      {"es-ES", "Bienvenido|Registrar|es"},
      {"es-419", "Bienvenido|Registrar|es"},
      {"ja-JP", "ようこそ|登録|ja"},
      {"ko-KR", "환영합니다|등록|ko"},
      {"en-US", english},
      {"en-GB", english},
      // Without a key for the language itself, English: the region alone chooses nothing.
      {"pt-PT", english},
      {"pt", english},
      {"zh-TW", english},
      {"zh", english},
      {"xx-DE", english},
      {"it-IT", english},
      {"sr-RS@latin", english},
      {"", english},
      {"C", english},
      {"-", english},
  };
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Registration Page"));
  WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(window.view());
  int finished = 0;
  glib::connect(window.view(), "load-changed", window.get(), [&](WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_FINISHED) ++finished;
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    // The language the page is told, before any of its own scripts runs.
    std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> language(
        webkit_user_script_new(fmt::format("Object.defineProperty(Navigator.prototype, 'language', "
                                           "{{ get: function () {{ return '{}'; }}, configurable: true }});",
                                           row.language)
                                   .c_str(),
                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                               nullptr, nullptr),
        webkit_user_script_unref);
    webkit_user_content_manager_add_script(scripts, language.get());
    int before = finished;
    window->load_registration_page();
    ASSERT_TRUE(run_until([&] {
      return finished > before && !webkit_web_view_is_loading(window.view()) &&
             title_of(window.view()) == "Registration Page";
    }));
    webkit_user_content_manager_remove_script(scripts, language.get());
    ASSERT_EQ(evaluate_in_page(window.view(), "navigator.language"), row.language);
    EXPECT_EQ(evaluate_in_page(window.view(),
                               "[document.getElementById('heading').textContent,"
                               " document.getElementById('register-button').textContent,"
                               " document.documentElement.lang].join('|')"),
              row.texts);
  }
}

struct AddressCase {
  const char* name;
  config::WebClientStage stage;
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
  EXPECT_EQ(saved(config::settings::kWebClientUrl), c.saved_url);
  EXPECT_EQ(saved(config::settings::kRegistrationCode), *c.saved_url ? c.code : "");
  // Saving loads nothing: the view still has its first page, the built-in registration page.
  EXPECT_FALSE(window->current_uri().starts_with("https:")) << window->current_uri();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationAddressTest,
    ::testing::Values(
        AddressCase{"StageProd", config::WebClientStage::Prod, nullptr, "ABCDEFGHIJKL", kProdAddress},
        AddressCase{"StageDev", config::WebClientStage::Dev, nullptr, "ABCDEFGHIJKL",
                    "https://dev.client.corvanes.example:8001/"},
        AddressCase{"OsuPrefixWinsOverStage", config::WebClientStage::Prod, nullptr, "cvosu+ABCDEFG",
                    "https://osu.client-gov.corvanes.example/"},
        AddressCase{"PdtPrefix", config::WebClientStage::Beta, nullptr, "FRpdt+ABCDEFG",
                    "https://pdt.client-gov.corvanes.example/"},
        AddressCase{"PrefixInUpperCaseIsNoPrefix", config::WebClientStage::Gamma, nullptr, "CVOSU+ABCDEFG",
                    "https://gamma.client.corvanes.example/"},
        AddressCase{"CodeWithoutPlusHasNoRegion", config::WebClientStage::Prod, nullptr, "cvosuABCDEFG", kProdAddress},
        AddressCase{"RegionalAddressWinsOverPrefix", config::WebClientStage::Prod,
                    "https://eu-west-1.client.corvanes.example/", "cvosu+ABCDEFG",
                    "https://eu-west-1.client.corvanes.example/"},
        AddressCase{"UnsupportedRegionWritesNothing", config::WebClientStage::Prod, nullptr, "euLcK1+ABCDEFG", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(PageFlowTest, UnsupportedRegionShowsTheNoConnectionPageWhoseLinkResetsTheSavedRegistration) {
  save_registration(kProdAddress, "OLDCODE");
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  window->show_web_client_for_registration_code("apaxx+CODE", true);
  ASSERT_TRUE(wait_for_page(window.view(), "No internet connection"));
  EXPECT_EQ(saved(config::settings::kRegistrationCode), "OLDCODE");

  run_in_page(window.view(), "document.getElementById('reset-link').click();");
  ASSERT_TRUE(wait_for_page(window.view(), "Registration Page"));
  EXPECT_EQ(saved(config::settings::kRegistrationCode), "");
  EXPECT_EQ(saved(config::settings::kWebClientUrl), "");
}

// --- no connection and retry -------------------------------------------------------------------

// A proxy through which the service cannot be reached: its port refuses until it is opened again.
std::unique_ptr<demo::LoopbackService> refusing_proxy() {
  auto started = demo::LoopbackService::start(WindowTestWorld::get().certificate.certificate.get());
  if (!started) {
    ADD_FAILURE() << started.error().message;
    return nullptr;
  }
  use_proxy_port(started.value()->port());
  started.value()->close_port();
  return std::move(started.value());
}

// With the proxy's port open again, "Try again" reaches the production web client with `code`.
void expect_try_again_reaches_the_web_client(WebKitWebView* view, demo::LoopbackService& proxy,
                                             const std::string& code) {
  ASSERT_TRUE(proxy.reopen_port());
  press_try_again(view);
  ASSERT_TRUE(wait_for_page(view, "Bridge test page"));
  EXPECT_EQ(webkit_web_view_get_uri(view), std::string(kProdAddress) + "?registrationCode=" + code);
  ASSERT_FALSE(proxy.requests().empty());
  EXPECT_EQ(proxy.requests().front().path, "/?registrationCode=" + code);
}

TEST_F(PageFlowTest, ClosedProxyPortShowsTheNoConnectionPageAndTryAgainLoadsOnceItIsOpen) {
  auto proxy = refusing_proxy();
  ASSERT_TRUE(proxy);
  save_registration(kProdAddress, "CODE1");
  LogLines log;

  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "No internet connection"));
  EXPECT_TRUE(log.contains("Unable to Reach the webclient. Load failed "));
  EXPECT_EQ(window->current_uri(), "about:blank");
  expect_try_again_reaches_the_web_client(window.view(), *proxy, "CODE1");
}

TEST_F(PageFlowTest, AFirstRegistrationThatCouldNotReachTheServiceIsTriedAgainWithItsCode) {
  auto proxy = refusing_proxy();
  ASSERT_TRUE(proxy);
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Registration Page"));
  register_code(window.view(), "FIRST1");
  ASSERT_TRUE(wait_for_page(window.view(), "No internet connection"));

  expect_try_again_reaches_the_web_client(window.view(), *proxy, "FIRST1");
  // The code is still saved only when the page reports it.
  EXPECT_EQ(saved(config::settings::kRegistrationCode), "");
  EXPECT_EQ(saved(config::settings::kWebClientUrl), "");
}

struct RetryCase {
  const char* name;
  config::WebClientStage stage;
  const char* saved_url;  // saved registration, "" for none
  const char* saved_code;
  const char* posted;  // the code the registration page posted last, or none
  const char* title;   // the page "Try again" leads to
  const char* uri;     // its address ("about:blank" for a built-in page)
};

class RetryTest : public PageFlowTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, TryAgainRetriesTheSavedRegistrationElseThePostedCodeElseRegistersAfresh) {
  const RetryCase& c = GetParam();
  save_registration(c.saved_url, c.saved_code);
  LogLines log;
  // Loads finished after "Try again" (outlives the window, whose handler counts them).
  int finished = 0;
  auto window = make_window("web-client-stage", static_cast<gint>(c.stage));
  ASSERT_TRUE(wait_for_page(window.view(), *c.saved_code ? "Bridge test page" : "Registration Page"));
  if (c.posted) window->set_posted_registration_code(c.posted);
  window->load_no_connection_page();
  ASSERT_TRUE(wait_for_page(window.view(), "No internet connection"));
  service().clear_records();
  glib::connect(window.view(), "load-changed", window.get(), [&](WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_FINISHED) ++finished;
  });

  press_try_again(window.view());
  ASSERT_TRUE(run_until([&] {
    return finished > 0 && !webkit_web_view_is_loading(window.view()) && window->current_uri() == c.uri &&
           title_of(window.view()) == c.title;
  })) << window->current_uri()
      << " " << title_of(window.view());
  if (std::string_view(c.uri) == "about:blank") {
    EXPECT_THAT(service().requests(), IsEmpty());
  }
  EXPECT_EQ(window->web_client_stage(),
            c.stage == config::WebClientStage::Dev ? config::WebClientStage::Prod : c.stage);
  // A retry never saves anything.
  EXPECT_EQ(saved(config::settings::kWebClientUrl), c.saved_url);
  EXPECT_EQ(saved(config::settings::kRegistrationCode), c.saved_code);
  EXPECT_FALSE(log.contains("Invalid url"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryTest,
    ::testing::Values(RetryCase{"NothingSavedNothingPosted", config::WebClientStage::Prod, "", "", nullptr,
                                "Registration Page", "about:blank"},
                      RetryCase{"NothingSavedCodePosted", config::WebClientStage::Beta, "", "", "POSTED1",
                                "Bridge test page", "https://beta.client.corvanes.example/?registrationCode=POSTED1"},
                      // The posted code goes through the registration step again: its region still counts.
                      RetryCase{"NothingSavedCodeOfAnUnsupportedRegionPosted", config::WebClientStage::Prod, "", "",
                                "lckxx+CODE", "No internet connection", "about:blank"},
                      RetryCase{"DevStageNothingSavedCodePosted", config::WebClientStage::Dev, "", "", "POSTED2",
                                "Bridge test page", "https://prod.client.corvanes.example/?registrationCode=POSTED2"},
                      RetryCase{"DevStageNothingSavedNothingPosted", config::WebClientStage::Dev, "", "", nullptr,
                                "Registration Page", "about:blank"},
                      // A saved registration wins over a code the page posted.
                      RetryCase{"SavedAndPosted", config::WebClientStage::Prod,
                                "https://eu-west-1.client.corvanes.example/", "SAVED3", "POSTED3", "Bridge test page",
                                "https://eu-west-1.client.corvanes.example/?registrationCode=SAVED3"}),
    [](const auto& info) { return info.param.name; });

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
  auto window = make_window("web-client-stage", static_cast<gint>(config::WebClientStage::Dev), "reg-code", "DEVCODE");
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  window->load_no_connection_page();
  ASSERT_TRUE(wait_for_page(window.view(), "No internet connection"));

  press_try_again(window.view());
  ASSERT_TRUE(log.wait_for("Permanently fallback to prod stage as dev one is not available"));
  EXPECT_EQ(window->web_client_stage(), config::WebClientStage::Prod);
  // The launch code made the saved address the dev one; the retry loads the saved address with it.
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  EXPECT_EQ(window->current_uri(), "https://dev.client.corvanes.example:8001/?registrationCode=DEVCODE");
  window->show_web_client_for_registration_code("NEXTCODE", false);
  EXPECT_EQ(saved(config::settings::kWebClientUrl), kProdAddress);
}

// --- proxy -------------------------------------------------------------------------------------

// Asks the default web context's network process for its cookies and waits for the answer:
// every message the client sent there before has been handled by then.
bool round_trip_to_network_process(WebKitWebView* view) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
  // The flag outlives this call should the answer come after the wait gave up.
  auto answered = std::make_shared<bool>(false);
  webkit_website_data_manager_fetch(
      data, WEBKIT_WEBSITE_DATA_COOKIES, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer flag) {
        std::unique_ptr<std::shared_ptr<bool>> answered(static_cast<std::shared_ptr<bool>*>(flag));
        GList* records = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
        g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        **answered = true;
      },
      new std::shared_ptr<bool>(answered));
  return run_until([&] { return *answered; });
}

TEST_F(PageFlowTest, ProxyChangesApplyAtOnce) {
  auto started = demo::LoopbackService::start(WindowTestWorld::get().certificate.certificate.get());
  ASSERT_TRUE(started);
  demo::LoopbackService& other = *started.value();
  save_registration(kProdAddress, "CODE4");
  LogLines log;
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  EXPECT_TRUE(log.contains(fmt::format("Using custom proxy server: http://127.0.0.1:{}", service().port())));
  ASSERT_FALSE(requests_for(kProdHost).empty());

  use_proxy_port(other.port());
  ASSERT_TRUE(log.wait_for(fmt::format("Using custom proxy server: http://127.0.0.1:{}", other.port())));
  // The new proxy travels to the network process as a message of its own, while a load goes
  // there through the web process: one round trip on the proxy's path makes sure it arrived.
  ASSERT_TRUE(round_trip_to_network_process(window.view()));
  window->load_http_url("https://eu-west-1.client.corvanes.example/next");
  ASSERT_TRUE(run_until([&] { return !other.requests().empty(); }));
  EXPECT_EQ(other.requests().front().host, "eu-west-1.client.corvanes.example");
  EXPECT_EQ(other.requests().front().path, "/next");
  EXPECT_THAT(requests_for("eu-west-1.client.corvanes.example"), IsEmpty());

  auto proxy = settings(config::settings::kProxySchema);
  g_settings_set_enum(proxy.get(), config::settings::kProxyType, 0);
  EXPECT_TRUE(log.wait_for("Using no proxy server."));
  g_settings_set_enum(proxy.get(), config::settings::kProxyType, 1);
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
  EXPECT_EQ(saved(config::settings::kWebClientUrl), "https://prod.client.other-service.test/");
  // The old domain is off the list now, the new one on it: its address reaches the proxy.
  run_in_page(window.view(), "window.location.href = 'https://eu-west-1.client.corvanes.example/';");
  ASSERT_TRUE(log.wait_for("ignoring domain eu-west-1.client.corvanes.example"));
  window->load_http_url("https://prod.client.other-service.test/");
  ASSERT_TRUE(run_until([&] {
    const auto& tunnels = service().tunnels();
    return std::find(tunnels.begin(), tunnels.end(), "prod.client.other-service.test:443") != tunnels.end();
  }));
}

TEST_F(PageFlowTest, LinksGoToTheDesktopOnlyForWebAndMailAddresses) {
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
  // Contact links and web links reach the desktop's handlers.
  click("mailto:someone@outside.test?subject=Hello%20there");
  ASSERT_TRUE(run_until([&] { return opened.size() > opened_before; })) << ::testing::PrintToString(log.lines());
  click("https://www.outside.test/doc?x=1&y=%27");
  ASSERT_TRUE(run_until([&] { return opened.size() > opened_before + 1; })) << ::testing::PrintToString(log.lines());
  // Refused links are logged and go nowhere (the refusal comes before any launch).
  click("ftp://files.outside.test/setup.bin");
  ASSERT_TRUE(
      log.wait_for("Failed to show uri: 'Only http, https and mailto addresses are handed to the desktop, not 'ftp''"));
  click("mailto:someone@outside.test?subject=Hi&attach=%2Fetc%2Fpasswd");
  ASSERT_TRUE(log.wait_for(
      "Failed to show uri: 'Only the to, cc, bcc, subject and body fields of mail links are handed to the desktop'"));
  EXPECT_THAT(
      std::vector<std::string>(opened.begin() + static_cast<long>(opened_before), opened.end()),
      ElementsAre("mailto:someone@outside.test?subject=Hello%20there", "https://www.outside.test/doc?x=1&y=%27"));
  // Links never change the web view.
  EXPECT_EQ(window->current_uri(), before);
  EXPECT_THAT(requests_for("www.outside.test"), IsEmpty());
  EXPECT_THAT(requests_for("files.outside.test"), IsEmpty());
}

TEST_F(PageFlowTest, ExternalSignInAddressesOpenInTheDesktopBrowserOrFallBackToTheServiceErrorPage) {
  service().set_page("/error", demo::bridge_test_page());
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
  service().set_page("/error", demo::bridge_test_page());
  save_registration(kProdAddress, "WATCH");
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  LogLines log;
  window->monitor_quen_noch_page_load("https://prod.client.corvanes.example/error?reason=", true);
  EXPECT_TRUE(log.contains("Removing all scripts"));
  EXPECT_TRUE(
      log.contains("Will redirect to https://prod.client.corvanes.example/error?reason= if there is any error"));
  EXPECT_TRUE(window->is_page_load_monitoring());

  window->load_http_url("https://unreachable.client.corvanes.example/signin");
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
  window->load_http_url("https://eu-west-1.client.corvanes.example/signin");
  ASSERT_TRUE(log.wait_for("Login page load completed"));
  EXPECT_FALSE(window->is_page_load_monitoring());
}

// What starting a sign-in page watch attached: the main-context sources made meanwhile (told
// apart by their ids, which GLib hands out in order) and the view's "load-changed" handlers.
class WatchTraces {
 public:
  // Starts the watch on `window` with `start` and notes what it attached.
  template <class Start>
  WatchTraces(MirelWindow* window, Start start) : view_(window->web_view()) {
    handlers_before_ = load_changed_handlers();
    guint first = fresh_source_id();
    start();
    guint last = fresh_source_id();
    for (guint id = first + 1; id < last; ++id) {
      GSource* source = g_main_context_find_source_by_id(nullptr, id);
      if (!source) continue;
      sources_.push_back(id);
      const char* name = g_source_get_name(source);
      if (name && std::string_view(name) == "corvanes::rt::sleep") ++timers_;
    }
    handlers_during_ = load_changed_handlers();
  }

  // The watch waits on one timer and one more load handler.
  int timers() const { return timers_; }
  guint added_handlers() const { return handlers_during_ - handlers_before_; }

  // The sources of the watch still attached, and the load handlers beyond those from before.
  std::vector<guint> sources_left() const {
    std::vector<guint> left;
    for (guint id : sources_)
      if (g_main_context_find_source_by_id(nullptr, id)) left.push_back(id);
    return left;
  }
  guint handlers_left() const { return load_changed_handlers() - handlers_before_; }

 private:
  static guint fresh_source_id() {
    GSource* source = g_idle_source_new();
    guint id = g_source_attach(source, nullptr);
    g_source_destroy(source);
    g_source_unref(source);
    return id;
  }

  // Found one by one, each blocked so that the next search skips it, then unblocked again.
  guint load_changed_handlers() const {
    guint signal = g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW);
    auto unblocked = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
    std::vector<gulong> found;
    while (gulong handler = g_signal_handler_find(view_, unblocked, signal, 0, nullptr, nullptr, nullptr)) {
      g_signal_handler_block(view_, handler);
      found.push_back(handler);
    }
    for (gulong handler : found) g_signal_handler_unblock(view_, handler);
    return static_cast<guint>(found.size());
  }

  WebKitWebView* view_;
  guint handlers_before_ = 0;
  guint handlers_during_ = 0;
  std::vector<guint> sources_;
  int timers_ = 0;
};

constexpr const char* kWatchFallback = "https://prod.client.corvanes.example/error?reason=";

// The log lines of a watch's end, in order, after `first`.
std::vector<std::string> watch_end_lines(LogLines& log, std::string_view first) {
  std::vector<std::string> out;
  bool started = false;
  for (const std::string& line : log.lines()) {
    if (line.find(first) != std::string::npos) started = true;
    if (!started) continue;
    for (const char* text :
         {"Login page load completed", "Quennoch page load timed out", "Stopping login page load monitoring",
          "Removing the page load timer", "Removing the page load completed handler"})
      if (line.find(text) != std::string::npos) out.push_back(text);
  }
  return out;
}

TEST_F(PageFlowTest, TheSignInPageWatchWaitsThirtySecondsByDefault) {
  EXPECT_EQ(kSignInPageLoadTimeout, std::chrono::seconds(30));
}

TEST_F(PageFlowTest, ASignInPageThatLoadsEndsItsWatchAndLeavesNothingBehind) {
  service().set_page("/error", demo::bridge_test_page());
  save_registration(kProdAddress, "WATCH1");
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  LogLines log;
  // The default time-out: the load has to win it.
  WatchTraces traces(window.get(), [&] { window->monitor_quen_noch_page_load(kWatchFallback, false); });
  EXPECT_EQ(traces.timers(), 1);
  EXPECT_EQ(traces.added_handlers(), 1u);
  EXPECT_TRUE(window->is_page_load_monitoring());

  window->load_http_url("https://eu-west-1.client.corvanes.example/signin");
  ASSERT_TRUE(log.wait_for("Login page load completed"));
  EXPECT_THAT(watch_end_lines(log, "Login page load completed"),
              ElementsAre("Login page load completed", "Stopping login page load monitoring",
                          "Removing the page load timer", "Removing the page load completed handler"));
  EXPECT_FALSE(window->is_page_load_monitoring());
  EXPECT_THAT(traces.sources_left(), IsEmpty());
  EXPECT_EQ(traces.handlers_left(), 0u);
  EXPECT_EQ(window->current_uri(), "https://eu-west-1.client.corvanes.example/signin");

  // A load error now is no longer the watch's: the built-in page, not the service's error page.
  service().clear_records();
  window->load_http_url("https://unreachable.client.corvanes.example/signin");
  ASSERT_TRUE(wait_for_page(window.view(), "No internet connection"));
  EXPECT_THAT(requests_for(kProdHost), IsEmpty());
  EXPECT_FALSE(log.contains("Quennoch page load timed out"));
}

TEST_F(PageFlowTest, ASignInPageThatTakesTooLongGoesToTheServiceTimeOutPage) {
  service().set_page("/error", demo::bridge_test_page());
  save_registration(kProdAddress, "WATCH2");
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  service().clear_records();
  LogLines log;
  // No load is under way, so the (shortened) time-out comes first.
  WatchTraces traces(window.get(),
                     [&] { window->monitor_quen_noch_page_load(kWatchFallback, false, std::chrono::milliseconds(1)); });
  EXPECT_EQ(traces.timers(), 1);

  ASSERT_TRUE(run_until([&] { return !requests_for(kProdHost).empty(); }));
  EXPECT_EQ(requests_for(kProdHost).front().path, "/error?reason=AuthPortalLoadTimeOut");
  EXPECT_THAT(watch_end_lines(log, "Quennoch page load timed out"),
              ElementsAre("Quennoch page load timed out", "Stopping login page load monitoring",
                          "Removing the page load timer", "Removing the page load completed handler"));
  EXPECT_FALSE(window->is_page_load_monitoring());
  EXPECT_THAT(traces.sources_left(), IsEmpty());
  EXPECT_EQ(traces.handlers_left(), 0u);
  // The error page's own load finishing is not taken for the sign-in page's.
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  EXPECT_EQ(window->current_uri(), "https://prod.client.corvanes.example/error?reason=AuthPortalLoadTimeOut");
  EXPECT_FALSE(log.contains("Login page load completed"));

  // The window's "Return to Sign In Page" after the watch ended: one stop line and nothing else.
  LogLines later;
  window->stop_page_load_monitoring();
  EXPECT_TRUE(later.contains("Stopping login page load monitoring"));
  EXPECT_FALSE(later.contains("Removing the page load timer"));
}

TEST_F(PageFlowTest, AWindowClosedDuringTheSignInPageWatchGoesWithEverythingTheWatchHeld) {
  save_registration(kProdAddress, "WATCH3");
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  LogLines log;
  WatchTraces traces(window.get(), [&] { window->monitor_quen_noch_page_load(kWatchFallback, false); });
  EXPECT_EQ(traces.timers(), 1);
  EXPECT_EQ(traces.added_handlers(), 1u);

  // Weak pointers: nothing of the watch keeps the window or its web view.
  gpointer closed_window = window.get();
  gpointer closed_view = window.view();
  g_object_add_weak_pointer(G_OBJECT(closed_window), &closed_window);
  g_object_add_weak_pointer(G_OBJECT(closed_view), &closed_view);
  gtk_window_close(GTK_WINDOW(window.get()));
  window.window = nullptr;
  ASSERT_TRUE(run_until([&] { return closed_window == nullptr && closed_view == nullptr; }));
  EXPECT_THAT(traces.sources_left(), IsEmpty());
  drain();
  EXPECT_FALSE(log.contains("Quennoch page load timed out"));
  EXPECT_FALSE(log.contains("Login page load completed"));
}

// The fallback address comes from the page. Whichever way the window falls back to the service's
// error page (the watch's time-out, a failed load while watching, a desktop browser that cannot
// open the sign-in address), only an http or https address is loaded; anything else is logged
// and not loaded.
TEST_F(PageFlowTest, EveryFallbackToTheServiceErrorPageIsCheckedAlike) {
  service().set_page("/after", demo::bridge_test_page());
  enum class Path { TimeOut, LoadFailure, ExternalRedirect };
  struct Row {
    Path path;
    const char* fallback;
    const char* word;
  };
  const char* const refused[] = {"file:///tmp/fallback?e=", "javascript:window.fellBack=1;//", "data:text/html,x",
                                 "ftp://files.outside.test/e=", "no address "};
  std::vector<Row> rows;
  for (const char* fallback : refused) {
    rows.push_back({Path::TimeOut, fallback, "AuthPortalLoadTimeOut"});
    rows.push_back({Path::LoadFailure, fallback, "AuthPortalUnavailable"});
    rows.push_back({Path::ExternalRedirect, fallback, "AuthPortalExternalRedirectError"});
  }
  // Every load the view starts, by its address.
  std::vector<std::string> started;
  save_registration(kProdAddress, "FALLBACK");
  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  glib::connect(window.view(), "load-changed", window.get(), [&](WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) started.push_back(window->current_uri());
  });
  const std::string unreachable = "https://unreachable.client.corvanes.example/signin";
  int round = 0;
  for (const Row& row : rows) {
    const std::string address = std::string(row.fallback) + row.word;
    SCOPED_TRACE(address);
    started.clear();
    LogLines log;
    switch (row.path) {
      case Path::TimeOut:
        window->monitor_quen_noch_page_load(row.fallback, false, std::chrono::milliseconds(1));
        break;
      case Path::LoadFailure:
        window->monitor_quen_noch_page_load(row.fallback, false);
        window->load_http_url(unreachable);
        break;
      case Path::ExternalRedirect:
        EXPECT_FALSE(window->open_external_url("file:///etc/passwd", row.fallback));
        break;
    }
    const std::string refusal = std::string_view(row.fallback) == "no address "
                                    ? "WARN Invalid url: " + address
                                    : "WARN Not loading the error page " + address + ": not an http or https address";
    ASSERT_TRUE(log.wait_for(refusal));
    EXPECT_FALSE(window->is_page_load_monitoring());
    // A load of the view's own comes after anything the fallback would have started.
    const std::string after = fmt::format("https://prod.client.corvanes.example/after?{}", ++round);
    window->load_http_url(after);
    ASSERT_TRUE(
        run_until([&] { return window->current_uri() == after && !webkit_web_view_is_loading(window.view()); }));
    if (row.path == Path::LoadFailure) {
      EXPECT_THAT(started, ElementsAre(unreachable, after));
    } else {
      EXPECT_THAT(started, ElementsAre(after));
    }
  }
}

}  // namespace
}  // namespace corvanes::window::testing
