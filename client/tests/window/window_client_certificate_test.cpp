// Client-certificate requests through the main window's real web view: the certificate chooser
// and the PIN dialog on a SoftHSM2 token, answering a loopback TLS server that requires a client
// certificate.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "client/src/config/settings_schemas.hpp"
#include "client/src/dialogs/cv_display_certificates_pin_dialog.hpp"
#include "client/src/dialogs/cv_display_user_certificates_dialog.hpp"
#include "client/src/window/mirel_window.hpp"
#include "client/tests/support/gui_environment.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "client/tests/support/smartcard_test_support.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/gdk_events.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::window {
namespace {

using corvanes::testing::captured_log;
using corvanes::testing::drain;
using corvanes::testing::press_key;
using corvanes::testing::run_until;
using corvanes::testing::send_close;
using dialogs::CvDisplayCertificatesPinDialog;
using dialogs::CvDisplayUserCertificatesDialog;
using smartcard::testing::anywhere;
using smartcard::testing::logged;
using smartcard::testing::SoftHsmToken;
using smartcard::testing::TlsTestServer;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new app::testing::GuiEnvironment);

constexpr std::string_view kWindowTarget = "client::window";
// A host of the service domain "localhost" that the navigation rules let the web view load; GLib
// resolves every name under "localhost" to the loopback address.
constexpr const char* kHost = "card.client.localhost";
// A fallback address of the sign-in page watch, whose error pages the view starts and cannot reach.
constexpr const char* kFallback = "https://fallback.client.localhost:1/error?reason=";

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

// The sign-in page watch's clock, moved on by the test: each timer the watch arms completes once
// the clock has passed its end.
class TestClock {
 public:
  TestClock() = default;
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;
  ~TestClock() {
    for (Timer& timer : timers_)
      if (timer.promise.pending()) timer.promise.set(Error(std::string("the test's clock went away")));
  }

  MirelWindow::PageLoadTimer timer() {
    return [this](milliseconds after) {
      auto [future, promise] = rt::make_promise<void>();
      timers_.push_back(Timer{now_ + after, std::move(promise)});
      return std::move(future);
    };
  }
  void advance(milliseconds by) {
    now_ += by;
    for (Timer& timer : timers_)
      if (timer.promise.pending() && timer.end <= now_) timer.promise.set(Result<void>());
    drain();
  }
  // What is left of each timer still armed (neither done nor dropped).
  std::vector<milliseconds> armed() const {
    std::vector<milliseconds> left;
    for (const Timer& timer : timers_)
      if (timer.promise.pending()) left.push_back(timer.end - now_);
    return left;
  }

 private:
  struct Timer {
    milliseconds end;
    rt::Promise<void> promise;
  };
  milliseconds now_{0};
  std::vector<Timer> timers_;
};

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

  // Picks the card's first certificate in `chooser`: the PIN dialog it opens, none if none opened.
  static CvDisplayCertificatesPinDialog* choose_certificate(CvDisplayUserCertificatesDialog* chooser) {
    gtk_combo_box_set_active(chooser->certificate_dropdown_list(), 0);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_APPLY);
    return chooser->pin_dialog();
  }

  static void choose_and_enter(CvDisplayUserCertificatesDialog* chooser, const char* pin) {
    CvDisplayCertificatesPinDialog* pin_dialog = choose_certificate(chooser);
    ASSERT_TRUE(pin_dialog);
    gtk_entry_set_text(pin_dialog->certificate_pin_entry(), pin);
    gtk_dialog_response(GTK_DIALOG(pin_dialog), GTK_RESPONSE_APPLY);
  }

  // A window whose sign-in page watch, on `clock`, falls back to kFallback; every load the view
  // starts goes into `started`.
  TestWindow watched_window(TestClock& clock, std::vector<std::string>& started) {
    TestWindow w = make_window();
    w->set_page_load_timer(clock.timer());
    glib::connect(w.view(), "load-changed", w.window.get(), [&started](WebKitWebView* view, WebKitLoadEvent event) {
      const char* uri = webkit_web_view_get_uri(view);
      if (event == WEBKIT_LOAD_STARTED) started.emplace_back(uri ? uri : "");
    });
    w->monitor_quen_noch_page_load(kFallback, false);
    return w;
  }
  // Whether the view starts the service's error page `word` of kFallback.
  static bool starts_error_page(const std::vector<std::string>& started, const char* word) {
    return run_until([&] { return !started.empty() && started.back() == std::string(kFallback) + word; });
  }

  // The notice the window shows over itself once it is on screen.
  static GtkWidget* wait_for_notice(TestWindow& w) {
    bool shown = run_until([&] { return w->smart_card_notice() && gtk_widget_get_visible(w->smart_card_notice()); });
    return shown ? w->smart_card_notice() : nullptr;
  }
  // The notice's headline and advice.
  static std::pair<std::string, std::string> texts_of(GtkWidget* notice) {
    glib::Unique<gchar> headline;
    glib::Unique<gchar> advice;
    g_object_get(notice, "text", headline.out(), "secondary-text", advice.out(), nullptr);
    return {headline ? headline.get() : "", advice ? advice.get() : ""};
  }
  // Whether the view, done loading, shows the page titled `title`.
  static bool shows(TestWindow& w, const char* title) {
    return run_until([&] { return !webkit_web_view_is_loading(w.view()) && title_of(w.view()) == title; });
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
  CvDisplayCertificatesPinDialog* pin = choose_certificate(chooser);
  ASSERT_TRUE(pin);
  gtk_dialog_response(GTK_DIALOG(pin), GTK_RESPONSE_CANCEL);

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

// --- what the card said, told over the window ------------------------------------------------------

// The card's flags go back to those of a fresh token when the test ends.
struct FlagsRestored {
  ~FlagsRestored() {
    SoftHsmToken::get().change_flags(0, CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW);
  }
};

TEST_F(WindowCertificateTest, AWrongPinIsNamedOverTheWindowAndThePageStillFails) {
  struct Row {
    const char* name;
    CK_FLAGS flags;  // what the token reports once it refused the PIN
    const char* advice;
  };
  const Row rows[] = {
      {"tries left", 0, "Check the PIN and sign in again."},
      {"one try left", CKF_USER_PIN_FINAL_TRY, "One try is left: another wrong PIN locks the card."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlagsRestored restored;
    ASSERT_TRUE(SoftHsmToken::get().change_flags(row.flags, 0));
    TestWindow w = make_window();
    TlsTestServer server(server_certificate_.get());
    w->load_http_url(url_of(server));
    CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
    ASSERT_TRUE(chooser);
    choose_and_enter(chooser, "999999");

    GtkWidget* notice = wait_for_notice(w);
    ASSERT_TRUE(notice);
    EXPECT_EQ(texts_of(notice),
              std::make_pair(std::string("The smart card refused the PIN."), std::string(row.advice)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(notice)), GTK_WINDOW(w.window.get()));
    EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(notice)));
    EXPECT_TRUE(wait_for_log("WARN The smart card refused the PIN"));
    // The page goes where it always went: the built-in page of a failed load.
    EXPECT_TRUE(wait_for_log("WARN Unable to Reach the webclient. Load failed"));
    EXPECT_TRUE(shows(w, "No internet connection"));
    EXPECT_EQ(server.handshakes_passed(), 0);
    EXPECT_FALSE(w->is_smartcard_authentication());

    // Escape dismisses the notice.
    glib::WeakRef<GtkWidget> shown(notice);
    ASSERT_TRUE(press_key(notice, GDK_KEY_Escape));
    EXPECT_TRUE(run_until([&] { return !shown.lock(); }));
    EXPECT_FALSE(w->smart_card_notice());
  }
}

TEST_F(WindowCertificateTest, ALockedCardIsNeverGivenAPin) {
  FlagsRestored restored;
  const std::pair<std::string, std::string> locked{"The smart card is locked.",
                                                   "It takes no more PINs. Ask your administrator to unlock it."};
  // Locked before the request: no chooser, and the page fails as after a refused PIN.
  {
    ASSERT_TRUE(SoftHsmToken::get().change_flags(CKF_USER_PIN_LOCKED, 0));
    TestWindow w = make_window();
    TlsTestServer server(server_certificate_.get());
    w->load_http_url(url_of(server));
    GtkWidget* notice = wait_for_notice(w);
    ASSERT_TRUE(notice);
    EXPECT_EQ(texts_of(notice), locked);
    EXPECT_TRUE(wait_for_log("WARN The smart card is locked"));
    EXPECT_FALSE(w->certificate_chooser());
    EXPECT_TRUE(shows(w, "No internet connection"));
    EXPECT_EQ(server.handshakes_passed(), 0);
    ASSERT_TRUE(SoftHsmToken::get().change_flags(0, CKF_USER_PIN_LOCKED));
  }
  // Locked while the user chose: the right PIN is not tried (SoftHSM would take it).
  entries_.clear();
  TestWindow w = make_window();
  TlsTestServer server(server_certificate_.get());
  w->load_http_url(url_of(server));
  CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
  ASSERT_TRUE(chooser);
  ASSERT_TRUE(SoftHsmToken::get().change_flags(CKF_USER_PIN_LOCKED, 0));
  choose_and_enter(chooser, smartcard::testing::kPin);
  GtkWidget* notice = wait_for_notice(w);
  ASSERT_TRUE(notice);
  EXPECT_EQ(texts_of(notice), locked);
  EXPECT_TRUE(wait_for_log("WARN The smart card is locked"));
  EXPECT_TRUE(shows(w, "No internet connection"));
  EXPECT_EQ(server.handshakes_passed(), 0);
  EXPECT_FALSE(w->is_smartcard_authentication());
  // The window manager's close dismisses the notice.
  glib::WeakRef<GtkWidget> shown(notice);
  send_close(notice);
  EXPECT_TRUE(run_until([&] { return !shown.lock(); }));
}

TEST_F(WindowCertificateTest, NoCardIsNamedOverTheWindow) {
  use_module(smartcard::kDefaultPkcs11ModulePath);
  TestWindow w = make_window();
  if (!w->is_smartcard_manager_initialized()) GTEST_SKIP() << "OpenSC's module is not usable here";
  TlsTestServer server(server_certificate_.get());
  w->load_http_url(url_of(server));
  GtkWidget* notice = wait_for_notice(w);
  ASSERT_TRUE(notice);
  EXPECT_EQ(texts_of(notice), std::make_pair(std::string("No smart card was found."),
                                             std::string("Insert your smart card and sign in again.")));
  EXPECT_TRUE(wait_for_log("WARN Certificates could not be retieved. Verify if the smartcard is inserted correctly"));
  EXPECT_TRUE(shows(w, "No internet connection"));
  EXPECT_FALSE(w->certificate_chooser());
}

// --- closing a dialog ------------------------------------------------------------------------------

TEST_F(WindowCertificateTest, ClosingEitherDialogGivesTheRequestUp) {
  enum class Dialog { Chooser, Pin };
  enum class Close { Escape, WindowManager };
  struct Row {
    const char* name;
    Dialog dialog;
    Close close;
  };
  const Row rows[] = {{"chooser, Escape", Dialog::Chooser, Close::Escape},
                      {"chooser, window manager", Dialog::Chooser, Close::WindowManager},
                      {"PIN dialog, Escape", Dialog::Pin, Close::Escape},
                      {"PIN dialog, window manager", Dialog::Pin, Close::WindowManager}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    entries_.clear();
    TestWindow w = make_window();
    TlsTestServer server(server_certificate_.get());
    w->load_http_url(url_of(server));
    CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
    ASSERT_TRUE(chooser);
    GtkWidget* closed = GTK_WIDGET(chooser);
    if (row.dialog == Dialog::Pin) {
      ASSERT_TRUE(choose_certificate(chooser));
      closed = GTK_WIDGET(chooser->pin_dialog());
      gtk_entry_set_text(chooser->pin_dialog()->certificate_pin_entry(), smartcard::testing::kPin);
      ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(closed); }));
    }
    if (row.close == Close::Escape)
      ASSERT_TRUE(press_key(closed, GDK_KEY_Escape));
    else
      send_close(closed);

    EXPECT_TRUE(wait_for_log("WARN AUTHENTICATION SIGNAL CAUGHT connect_cancelled"));
    EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(w.view()); }));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(chooser)));
    if (chooser->pin_dialog()) {
      EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(chooser->pin_dialog())));
      EXPECT_STREQ(gtk_entry_get_text(chooser->pin_dialog()->certificate_pin_entry()), "");
    }
    EXPECT_EQ(server.handshakes_passed(), 0);
    EXPECT_FALSE(w->is_smartcard_authentication());
  }
}

// --- the sign-in page watch while the dialogs wait ------------------------------------------------

TEST_F(WindowCertificateTest, TimeInTheCertificateDialogsIsNotTheSignInPagesTime) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "PIN entered" : "given up");
    entries_.clear();
    TestClock clock;
    std::vector<std::string> started;
    TestWindow w = watched_window(clock, started);
    EXPECT_THAT(clock.armed(), ElementsAre(seconds(30)));
    clock.advance(seconds(20));

    TlsTestServer server(server_certificate_.get());
    w->load_http_url(url_of(server));
    CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
    ASSERT_TRUE(chooser);
    // The request waits for the user, and the watch's time-out with it, in either dialog.
    EXPECT_THAT(clock.armed(), IsEmpty());
    clock.advance(seconds(31));
    ASSERT_TRUE(choose_certificate(chooser));
    clock.advance(seconds(60));
    EXPECT_TRUE(w->is_page_load_monitoring());
    EXPECT_EQ(count_of("INFO Quennoch page load timed out"), 0);
    EXPECT_THAT(clock.armed(), IsEmpty());

    GtkDialog* pin = GTK_DIALOG(chooser->pin_dialog());
    if (answered) {
      gtk_entry_set_text(chooser->pin_dialog()->certificate_pin_entry(), smartcard::testing::kPin);
      gtk_dialog_response(pin, GTK_RESPONSE_APPLY);
      // Answered: the whole time-out again, which the page's load then beats.
      EXPECT_THAT(clock.armed(), ElementsAre(seconds(30)));
      EXPECT_TRUE(wait_for_log("INFO Login page load completed"));
      EXPECT_TRUE(shows(w, "Card OK"));
      EXPECT_FALSE(w->is_page_load_monitoring());
      EXPECT_THAT(clock.armed(), IsEmpty());
    } else {
      gtk_dialog_response(pin, GTK_RESPONSE_CANCEL);
      // Given up: the whole time-out again at once...
      EXPECT_THAT(clock.armed(), ElementsAre(seconds(30)));
      EXPECT_TRUE(w->is_page_load_monitoring());
      // ...until WebKit, told so, cancels the load: that ends the watch as a load that ended, with
      // no time-out page.
      EXPECT_TRUE(wait_for_log("WARN AUTHENTICATION SIGNAL CAUGHT connect_cancelled"));
      EXPECT_TRUE(wait_for_log("INFO Login page load completed"));
      EXPECT_FALSE(w->is_page_load_monitoring());
      EXPECT_THAT(clock.armed(), IsEmpty());
      EXPECT_EQ(count_of("INFO Quennoch page load timed out"), 0);
      for (const std::string& address : started) EXPECT_NE(address, std::string(kFallback) + "AuthPortalLoadTimeOut");
    }
  }
}

TEST_F(WindowCertificateTest, AWrongPinWhileTheSignInPageIsWatchedEndsOnTheServicesErrorPage) {
  TestClock clock;
  std::vector<std::string> started;
  TestWindow w = watched_window(clock, started);
  TlsTestServer server(server_certificate_.get());
  w->load_http_url(url_of(server));
  CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
  ASSERT_TRUE(chooser);
  choose_and_enter(chooser, "999999");
  // The refused PIN fails the load: the service's error page of a failed load, not the time-out's.
  EXPECT_TRUE(starts_error_page(started, "AuthPortalUnavailable"));
  EXPECT_FALSE(w->is_page_load_monitoring());
  EXPECT_THAT(clock.armed(), IsEmpty());
  EXPECT_TRUE(wait_for_notice(w));
}

TEST_F(WindowCertificateTest, WhenWebKitGivesTheRequestUpItsDialogsClose) {
  TestWindow w = make_window();
  TlsTestServer server(server_certificate_.get());
  w->load_http_url(url_of(server));
  CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
  ASSERT_TRUE(chooser);
  CvDisplayCertificatesPinDialog* pin = choose_certificate(chooser);
  ASSERT_TRUE(pin);
  gtk_entry_set_text(pin->certificate_pin_entry(), smartcard::testing::kPin);

  webkit_web_view_stop_loading(w.view());
  EXPECT_TRUE(wait_for_log("WARN AUTHENTICATION SIGNAL CAUGHT connect_cancelled"));
  EXPECT_TRUE(run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(pin)); }));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(chooser)));
  EXPECT_STREQ(gtk_entry_get_text(pin->certificate_pin_entry()), "");
  EXPECT_EQ(server.handshakes_passed(), 0);
}

// A card taken out of its reader stays out for the rest of the process (SoftHSM's way): these
// cases run in a process of their own.
class CardTakenOutTest : public WindowCertificateTest {};

TEST_F(CardTakenOutTest, ACardTakenOutBeforeThePinIsEnteredIsNamedOverTheWindow) {
  TestWindow w = make_window();
  TlsTestServer server(server_certificate_.get());
  w->load_http_url(url_of(server));
  CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
  ASSERT_TRUE(chooser);
  ASSERT_TRUE(SoftHsmToken::get().take_out_card());
  choose_and_enter(chooser, smartcard::testing::kPin);

  GtkWidget* notice = wait_for_notice(w);
  ASSERT_TRUE(notice);
  EXPECT_EQ(texts_of(notice), std::make_pair(std::string("No smart card was found."),
                                             std::string("Insert your smart card and sign in again.")));
  EXPECT_TRUE(wait_for_log("WARN The smart card can no longer be read"));
  EXPECT_TRUE(shows(w, "No internet connection"));
  EXPECT_EQ(server.handshakes_passed(), 0);
  EXPECT_FALSE(w->is_smartcard_authentication());
}

}  // namespace
}  // namespace corvanes::window
