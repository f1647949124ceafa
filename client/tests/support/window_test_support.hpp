#pragma once

// What the window tests share: a private environment with the build tree's settings in memory,
// the captured log, GTK with the resource bundle, the loopback test service (also the web view's
// proxy) with its run-time certificate trusted for the service hosts the tests use, the fake
// desktop browser, windows that are destroyed at the end of each test, and waits on events.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/app/resources.hpp"
#include "client/src/config/settings_schemas.hpp"
#include "client/src/window/mirel_window.hpp"
#include "client/tests/support/app_test_support.hpp"
#include "client/tests/support/page_script.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "demo/loopback_service.hpp"
#include "demo/run_time_certificate.hpp"
#include "tests/e2e/support/fake_browser.hpp"
#include "tests/support/display_required.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::window::testing {

using corvanes::testing::captured_log;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using corvanes::testing::TempFolder;

// Hosts of the service that the tests load through the test service. Their certificate is
// trusted for these hosts only, and only in the test process.
inline constexpr const char* kProdHost = "prod.client.corvanes.example";
inline const std::vector<std::string> kTrustedHosts = {
    kProdHost,
    "beta.client.corvanes.example",
    "dev.client.corvanes.example",
    "eu-west-1.client.corvanes.example",
    "eu-west-1.quennoch.corvanes.example",
    "osu.client-gov.corvanes.example",
    "www.outside.test",
};
// A service host whose certificate is not trusted.
inline constexpr const char* kUntrustedHost = "gamma.client.corvanes.example";

// The process-wide set-up; the first call does it (from a test environment's SetUp).
struct WindowTestWorld {
  TempFolder folder;
  demo::RunTimeCertificate certificate;
  std::unique_ptr<demo::LoopbackService> service;
  std::unique_ptr<e2e::FakeBrowser> browser;

  static WindowTestWorld& get() {
    static WindowTestWorld* world = new WindowTestWorld();
    return *world;
  }

  // Whether the service, the certificate and the fake browser are there (with a display).
  bool complete() const { return service && browser && certificate.certificate; }

  void trust(const std::string& host) {
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), certificate.certificate.get(),
                                                      host.c_str());
  }

 private:
  WindowTestWorld() {
    const TempFolder& home = app::testing::use_private_environment();
    captured_log();
    auto browser_installed =
        e2e::FakeBrowser::install(FAKE_URL_OPENER, folder.path(), home / ".local/share", home / ".config");
    if (!browser_installed) {
      ADD_FAILURE() << browser_installed.error().message;
      return;
    }
    browser = std::move(browser_installed.value());
    if (!app::register_resource_bundle()) ADD_FAILURE() << "no resource bundle";
    if (!gtk_init_check(nullptr, nullptr)) {
      ADD_FAILURE() << corvanes::testing::display_unavailable();
      return;
    }
    std::vector<std::string> names = {"*.client.corvanes.example", "*.client-gov.corvanes.example",
                                      "*.quennoch.corvanes.example", "*.outside.test", "outside.test"};
    auto made = demo::RunTimeCertificate::generate(folder.path(), names);
    if (!made) {
      ADD_FAILURE() << made.error().message;
      return;
    }
    certificate = std::move(made.value());
    auto started = demo::LoopbackService::start(certificate.certificate.get());
    if (!started) {
      ADD_FAILURE() << started.error().message;
      return;
    }
    service = std::move(started.value());
    for (const std::string& host : kTrustedHosts) trust(host);
  }
};

class WindowTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(WindowTestWorld::get().complete()); }
};

// --- settings ------------------------------------------------------------------------------------

inline glib::Ref<GSettings> settings(const char* schema) { return glib::open_settings(schema); }

inline void reset_all_settings() {
  for (const char* schema : {config::settings::kProxySchema, config::settings::kRegistrationDetailsSchema,
                             "com.ostrel.corvanesclient.service"}) {
    auto s = settings(schema);
    glib::Unique<GSettingsSchema> info;
    g_object_get(s.get(), "settings-schema", info.out(), nullptr);
    glib::Unique<gchar*> keys(g_settings_schema_list_keys(info.get()));
    for (gchar** key = keys.get(); *key; ++key) g_settings_reset(s.get(), *key);
  }
}

// The proxy setting: a custom proxy at 127.0.0.1 and `port`, or "none".
inline void use_proxy_port(guint16 port) {
  auto proxy = settings(config::settings::kProxySchema);
  g_settings_set_string(proxy.get(), config::settings::kProxyAddress, "127.0.0.1");
  g_settings_set_value(proxy.get(), config::settings::kProxyPort, g_variant_new_uint16(port));
  g_settings_set_enum(proxy.get(), config::settings::kProxyType, 2);
}

inline void save_registration(const std::string& web_client_url, const std::string& code) {
  auto s = settings(config::settings::kRegistrationDetailsSchema);
  g_settings_set_string(s.get(), config::settings::kWebClientUrl, web_client_url.c_str());
  g_settings_set_string(s.get(), config::settings::kRegistrationCode, code.c_str());
}

inline std::string saved(const char* key) {
  auto s = settings(config::settings::kRegistrationDetailsSchema);
  glib::Unique<gchar> value(g_settings_get_string(s.get(), key));
  return value.get();
}

// --- windows ---------------------------------------------------------------------------------------

// A window destroyed at the end of the test, whatever happens.
struct TestWindow {
  glib::Ref<MirelWindow> window;

  TestWindow() = default;
  explicit TestWindow(glib::Ref<MirelWindow> w) : window(std::move(w)) {}
  TestWindow(TestWindow&&) = default;
  TestWindow& operator=(TestWindow&&) = default;
  ~TestWindow() {
    if (window) gtk_widget_destroy(GTK_WIDGET(window.get()));
    drain();
  }
  MirelWindow* operator->() const { return window.get(); }
  MirelWindow* get() const { return window.get(); }
  WebKitWebView* view() const { return window->web_view(); }
};

template <class... Pairs>
TestWindow make_window(Pairs... pairs) {
  return TestWindow(glib::new_object<MirelWindow>(mirel_window_get_type(), pairs...));
}

// --- waiting on events -----------------------------------------------------------------------------

inline std::string title_of(WebKitWebView* view) {
  const char* title = webkit_web_view_get_title(view);
  return title ? title : "";
}

// Until the view has finished loading a page with `title`.
inline bool wait_for_page(WebKitWebView* view, std::string_view title) {
  return run_until([&] { return !webkit_web_view_is_loading(view) && title_of(view) == title; });
}

// Runs a script in the view's page; the test does not look at its result.
inline void run_in_page(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Enters `code` on the built-in registration page and presses "Register", as the user does.
inline void register_code(WebKitWebView* view, const std::string& code) {
  const std::string fill = "document.getElementById('registration-code').value = '" + code + "';";
  run_in_page(view, fill + "document.getElementById('register-button').click();");
}

// The texts the test page took through its bridge, in the order it took them (the test service
// may see its reports of them in another order).
inline std::vector<std::string> messages_in_page(WebKitWebView* view) {
  std::string all = evaluate_in_page(view, "window.receivedMessages.join('\\u0001')").value_or("");
  std::vector<std::string> texts;
  if (all.empty()) return texts;
  std::string_view rest = all;
  for (;;) {
    auto end = rest.find('\x01');
    texts.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return texts;
}

// The window's log lines, kept across waits.
class LogLines {
 public:
  LogLines() { captured_log().take(); }
  const std::vector<std::string>& lines() {
    for (auto& line : captured_log().take_lines()) lines_.push_back(std::move(line));
    return lines_;
  }
  bool contains(std::string_view text) {
    const auto& all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  bool wait_for(std::string_view text) {
    return run_until([&] { return contains(text); });
  }

 private:
  std::vector<std::string> lines_;
};

inline demo::LoopbackService& service() { return *WindowTestWorld::get().service; }

// Requests the service saw for `host`.
inline std::vector<demo::SeenRequest> requests_for(std::string_view host) {
  std::vector<demo::SeenRequest> out;
  for (const auto& r : service().requests())
    if (r.host == host) out.push_back(r);
  return out;
}

}  // namespace corvanes::window::testing
