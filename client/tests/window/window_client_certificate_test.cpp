// Client-certificate requests through the main window's real web view: the certificate chooser
// and the PIN dialog on a SoftHSM2 token, answering a loopback TLS server that requires a client
// certificate.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "client/src/config/settings_schemas.hpp"
#include "client/src/dialogs/cv_display_certificates_pin_dialog.hpp"
#include "client/src/dialogs/cv_display_user_certificates_dialog.hpp"
#include "client/src/window/mirel_window.hpp"
#include "client/tests/support/gui_environment.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "client/tests/support/smartcard_test_support.hpp"
#include "common/glib/settings.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::window {
namespace {

using corvanes::testing::captured_log;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using dialogs::CvDisplayUserCertificatesDialog;
using smartcard::testing::anywhere;
using smartcard::testing::logged;
using smartcard::testing::SoftHsmToken;
using smartcard::testing::TlsTestServer;

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new app::testing::GuiEnvironment);

constexpr std::string_view kWindowTarget = "client::window";
// A host of the service domain "localhost" that the navigation rules let the web view load; GLib
// resolves every name under "localhost" to the loopback address.
constexpr const char* kHost = "card.client.localhost";

glib::Ref<GSettings> settings(const char* schema) { return glib::open_settings(schema); }

struct TestWindow {
  glib::Ref<MirelWindow> window;
  ~TestWindow() {
    if (window) gtk_widget_destroy(GTK_WIDGET(window.get()));
    drain();
  }
  MirelWindow* operator->() const { return window.get(); }
  WebKitWebView* view() const { return window->web_view(); }
};

std::string title_of(WebKitWebView* view) {
  const char* title = webkit_web_view_get_title(view);
  return title ? title : "";
}

class WindowCertificateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SoftHsmToken::get().ready());
    server_certificate_ = SoftHsmToken::get().server_certificate();
    ASSERT_TRUE(server_certificate_);
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), server_certificate_.get(),
                                                      kHost);
    g_settings_set_string(settings("com.ostrel.corvanesclient.service").get(), "service-domain", "localhost");
    use_module(smartcard::testing::kSoftHsmModule);
    captured_log().take();
  }
  void TearDown() override {
    g_settings_reset(settings("com.ostrel.corvanesclient.service").get(), "service-domain");
    g_settings_reset(settings(config::settings::kProgramsSchema).get(), config::settings::kPkcs11Module);
  }

  static void use_module(const std::string& path) {
    g_settings_set_string(settings(config::settings::kProgramsSchema).get(), config::settings::kPkcs11Module,
                          path.c_str());
  }

  TestWindow make_window() {
    TestWindow w{glib::new_object<MirelWindow>(mirel_window_get_type())};
    // The first page (the built-in registration page) is done before the test loads its own.
    EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(w.view()); }));
    return w;
  }

  static std::string url_of(const TlsTestServer& server) {
    return std::string(server.url()).replace(server.url().find("127.0.0.1"), 9, kHost);
  }

  // The chooser of the window's current request once it is on screen, other than `previous`.
  static CvDisplayUserCertificatesDialog* wait_for_chooser(TestWindow& w, GtkDialog* previous = nullptr) {
    bool shown = run_until([&] {
      GtkDialog* chooser = w->certificate_chooser();
      return chooser && chooser != previous && gtk_widget_get_visible(GTK_WIDGET(chooser));
    });
    return shown ? reinterpret_cast<CvDisplayUserCertificatesDialog*>(w->certificate_chooser()) : nullptr;
  }

  static void choose_and_enter(CvDisplayUserCertificatesDialog* chooser, const char* pin) {
    gtk_combo_box_set_active(chooser->certificate_dropdown_list(), 0);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_APPLY);
    ASSERT_TRUE(chooser->pin_dialog());
    gtk_entry_set_text(chooser->pin_dialog()->certificate_pin_entry(), pin);
    gtk_dialog_response(GTK_DIALOG(chooser->pin_dialog()), GTK_RESPONSE_APPLY);
  }

  // Waits for `line` of the window's log target; keeps what it took in `entries_`.
  bool wait_for_log(std::string_view line) {
    return run_until([&] {
      for (auto& entry : captured_log().take()) entries_.push_back(std::move(entry));
      return logged(entries_, kWindowTarget, line);
    });
  }
  int count_of(std::string_view line) {
    for (auto& entry : captured_log().take()) entries_.push_back(std::move(entry));
    int n = 0;
    for (const auto& entry : entries_)
      if (entry.module_path == kWindowTarget && entry.line() == line) ++n;
    return n;
  }

  glib::Ref<GTlsCertificate> server_certificate_;
  std::vector<corvanes::testing::LogEntry> entries_;
};

TEST_F(WindowCertificateTest, ThePageLoadsAfterTheChooserAndThePinAndLaterRequestsAreAnsweredAtOnce) {
  TestWindow w = make_window();
  ASSERT_TRUE(w->is_smartcard_manager_initialized());
  TlsTestServer first(server_certificate_.get());
  w->load_http_url(url_of(first));

  CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
  ASSERT_TRUE(chooser);
  EXPECT_EQ(chooser->row_texts().size(), 1u);
  EXPECT_FALSE(w->is_smartcard_authentication());
  choose_and_enter(chooser, smartcard::testing::kPin);

  ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(w.view()) && title_of(w.view()) == "Card OK"; }));
  EXPECT_EQ(first.handshakes_passed(), 1);
  EXPECT_EQ(first.last_subject(), "CN=Card Holder");
  EXPECT_TRUE(w->is_smartcard_authentication());
  EXPECT_TRUE(w->smartcard_credential());
  EXPECT_TRUE(wait_for_log("INFO AUTHENTICATION SIGNAL CAUGHT ClientCertificateRequested"));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(chooser)));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(chooser->pin_dialog())));

  // Another server asks again: the stored credential answers without any dialog.
  TlsTestServer second(server_certificate_.get());
  w->load_http_url(url_of(second));
  ASSERT_TRUE(run_until([&] {
    const char* shown = webkit_web_view_get_uri(w.view());
    return !webkit_web_view_is_loading(w.view()) && shown && shown == url_of(second) && title_of(w.view()) == "Card OK";
  }));
  EXPECT_EQ(second.handshakes_passed(), 1);
  EXPECT_EQ(count_of("INFO AUTHENTICATION SIGNAL CAUGHT ClientCertificateRequested"), 2);
  EXPECT_EQ(w->certificate_chooser(), GTK_DIALOG(chooser));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(chooser)));

  // Once the flag is cleared (as the streaming context does), the chooser opens again.
  w->set_is_smartcard_authentication(false);
  TlsTestServer third(server_certificate_.get());
  w->load_http_url(url_of(third));
  EXPECT_TRUE(wait_for_chooser(w, GTK_DIALOG(chooser)));

  // The PIN was never written to the log.
  for (auto& entry : captured_log().take()) entries_.push_back(std::move(entry));
  EXPECT_FALSE(anywhere(entries_, "pin-value"));
}

TEST_F(WindowCertificateTest, AWrongPinSignsNobodyIn) {
  TestWindow w = make_window();
  TlsTestServer server(server_certificate_.get());
  w->load_http_url(url_of(server));
  CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
  ASSERT_TRUE(chooser);
  choose_and_enter(chooser, "999999");

  EXPECT_TRUE(wait_for_log("WARN The smart card refused the PIN"));
  // The request is still answered, without a certificate: the page fails instead of waiting.
  EXPECT_TRUE(wait_for_log("WARN Unable to Reach the webclient. Load failed"));
  EXPECT_EQ(server.handshakes_passed(), 0);
  EXPECT_FALSE(w->is_smartcard_authentication());
  EXPECT_FALSE(w->smartcard_credential());
}

TEST_F(WindowCertificateTest, CancelGivesTheRequestUp) {
  TestWindow w = make_window();
  TlsTestServer server(server_certificate_.get());
  w->load_http_url(url_of(server));
  CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
  ASSERT_TRUE(chooser);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);

  EXPECT_TRUE(wait_for_log("WARN AUTHENTICATION SIGNAL CAUGHT connect_cancelled"));
  EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(w.view()); }));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(chooser)));
  EXPECT_EQ(server.handshakes_passed(), 0);
  EXPECT_FALSE(w->is_smartcard_authentication());
}

TEST_F(WindowCertificateTest, CancelInThePinDialogGivesTheRequestUp) {
  TestWindow w = make_window();
  TlsTestServer server(server_certificate_.get());
  w->load_http_url(url_of(server));
  CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
  ASSERT_TRUE(chooser);
  gtk_combo_box_set_active(chooser->certificate_dropdown_list(), 0);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_APPLY);
  ASSERT_TRUE(chooser->pin_dialog());
  gtk_dialog_response(GTK_DIALOG(chooser->pin_dialog()), GTK_RESPONSE_CANCEL);

  EXPECT_TRUE(wait_for_log("WARN AUTHENTICATION SIGNAL CAUGHT connect_cancelled"));
  EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(w.view()); }));
  EXPECT_EQ(server.handshakes_passed(), 0);
}

TEST_F(WindowCertificateTest, WithoutTheModuleWebKitHandlesTheRequest) {
  use_module(SoftHsmToken::get().file("no-such-module.so"));
  TestWindow w = make_window();
  EXPECT_FALSE(w->is_smartcard_manager_initialized());
  TlsTestServer server(server_certificate_.get());
  w->load_http_url(url_of(server));

  EXPECT_TRUE(wait_for_log("WARN Failed to initialize Smartcard Manager, Authentication is not successful"));
  EXPECT_TRUE(wait_for_log("WARN Unable to Reach the webclient. Load failed"));
  EXPECT_FALSE(w->certificate_chooser());
  EXPECT_EQ(server.handshakes_passed(), 0);
}

TEST_F(WindowCertificateTest, ABasicAuthenticationRequestGetsNoDialogAndDoesNotHang) {
  TestWindow w = make_window();
  TlsTestServer server(nullptr, TlsTestServer::Mode::BasicAuthentication);
  w->load_http_url(url_of(server));
  ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(w.view()) && title_of(w.view()) == "Unauthorized"; }));
  EXPECT_FALSE(w->certificate_chooser());
  EXPECT_FALSE(w->is_smartcard_authentication());
}

}  // namespace
}  // namespace corvanes::window
