#pragma once

// What the tests of the main window's client-certificate requests share: the set-up of each test
// (the SoftHSM2 token ready, the servers' certificate trusted for their host, the service domain
// "localhost" and the PKCS#11 module the client loads), windows of the test's own, the page the
// view shows and scripts run in it, the smart-card notices on screen and the lines of the window's
// log.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/src/config/settings_schemas.hpp"
#include "client/src/window/mirel_window.hpp"
#include "client/tests/support/page_script.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "client/tests/support/smartcard_test_support.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::window::card_testing {

inline constexpr std::string_view kWindowTarget = "client::window";

inline glib::Ref<GSettings> settings(const char* schema) { return glib::open_settings(schema); }

inline std::string title_of(WebKitWebView* view) {
  const char* title = webkit_web_view_get_title(view);
  return title ? title : "";
}

// The text of a script's result in the view's page; none when it fails.
inline std::optional<std::string> evaluate(WebKitWebView* view, const char* script) {
  return testing::evaluate_in_page(view, script);
}

// A main window of the test's own, destroyed with it.
struct TestWindow {
  glib::Ref<MirelWindow> window;

  ~TestWindow() {
    if (window) gtk_widget_destroy(GTK_WIDGET(window.get()));
    corvanes::testing::drain();
  }

  MirelWindow* operator->() const { return window.get(); }
  WebKitWebView* view() const { return window->web_view(); }
};

// Whether the view of `w`, done loading, shows the page titled `title` (waits for it, bounded).
inline bool shows(const TestWindow& w, const char* title) {
  return corvanes::testing::run_until(
      [&] { return !webkit_web_view_is_loading(w.view()) && title_of(w.view()) == title; });
}

// The smart-card message dialogs on screen.
inline int notices_shown() {
  int shown = 0;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) ++shown;
  g_list_free(toplevels);
  return shown;
}

// A test of windows whose servers, on `host`, ask for the card's certificate; the client loads
// `module`.
class CardWindowTest : public ::testing::Test {
 protected:
  CardWindowTest(const char* host, std::string module) : host_(host), module_(std::move(module)) {}

  void SetUp() override {
    ASSERT_TRUE(smartcard::testing::SoftHsmToken::get().ready());
    server_certificate_ = smartcard::testing::SoftHsmToken::get().server_certificate();
    ASSERT_TRUE(server_certificate_);
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), server_certificate_.get(),
                                                      host_);
    g_settings_set_string(settings("com.ostrel.corvanesclient.service").get(), "service-domain", "localhost");
    use_module(module_);
    corvanes::testing::captured_log().take();
  }
  void TearDown() override {
    // A failing case shows what was logged on its way.
    if (HasFailure()) std::fprintf(stderr, "Logged:\n%s", log_so_far().c_str());
    g_settings_reset(settings("com.ostrel.corvanesclient.service").get(), "service-domain");
    g_settings_reset(settings(config::settings::kProgramsSchema).get(), config::settings::kPkcs11Module);
  }

  // A new window, once its first page (the built-in registration page) is done, so that the test
  // loads its own after it.
  static TestWindow make_window() {
    TestWindow w{glib::new_object<MirelWindow>(mirel_window_get_type())};
    EXPECT_TRUE(corvanes::testing::run_until([&] { return !webkit_web_view_is_loading(w.view()); }));
    return w;
  }

  static void use_module(const std::string& path) {
    g_settings_set_string(settings(config::settings::kProgramsSchema).get(), config::settings::kPkcs11Module,
                          path.c_str());
  }

  // The address of a server on the test's host that is gone: its port refuses.
  std::string gone() const { return smartcard::testing::TlsTestServer::gone(server_certificate_.get(), host_); }

  // Waits for a line of the window's log target that starts with `line`; keeps what it took in
  // `entries_`.
  bool wait_for_log(std::string_view line) {
    return corvanes::testing::run_until([&] {
      take_log();
      return smartcard::testing::logged(entries_, kWindowTarget, line);
    });
  }
  // How many lines of the window's log target, so far, are `line`.
  int count_of(std::string_view line) {
    take_log();
    int n = 0;
    for (const auto& entry : entries_)
      if (entry.module_path == kWindowTarget && entry.line() == line) ++n;
    return n;
  }

  // Every line logged so far, one a line, each after its target, for a failure's message.
  std::string log_so_far() {
    take_log();
    std::string lines;
    for (const auto& entry : entries_) lines += entry.module_path + ": " + entry.line() + "\n";
    return lines;
  }

  const char* host_;
  std::string module_;
  glib::Ref<GTlsCertificate> server_certificate_;
  std::vector<corvanes::testing::LogEntry> entries_;

 private:
  void take_log() {
    for (auto& entry : corvanes::testing::captured_log().take()) entries_.push_back(std::move(entry));
  }
};

}  // namespace corvanes::window::card_testing
