// Client-certificate requests through the main window's real web view: the certificate chooser
// and the PIN dialog on a SoftHSM2 token, answering a loopback TLS server that requires a client
// certificate.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/src/config/settings_schemas.hpp"
#include "client/src/dialogs/cv_display_certificates_pin_dialog.hpp"
#include "client/src/dialogs/cv_display_user_certificates_dialog.hpp"
#include "client/src/dialogs/smart_card_notice.hpp"
#include "client/src/window/client_certificate_servers.hpp"
#include "client/src/window/mirel_window.hpp"
#include "client/tests/support/card_window_test_support.hpp"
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

using card_testing::CardWindowTest;
using card_testing::evaluate;
using card_testing::notices_shown;
using card_testing::TestWindow;
using card_testing::title_of;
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

// A host of the service domain "localhost" that the navigation rules let the web view load; GLib
// resolves every name under "localhost" to the loopback address.
constexpr const char* kHost = "card.client.localhost";
// A fallback address of the sign-in page watch, whose error pages the view starts and cannot reach.
constexpr const char* kFallback = "https://fallback.client.localhost:1/error?reason=";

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

// How WindowCertificateTest::CardRequest sets its window up.
struct CardRequestOptions {
  // The sign-in page watch's clock; rt::sleep without one.
  TestClock* clock = nullptr;
  // Whether the sign-in page is watched (falling back to kFallback).
  bool watch = false;
  // Runs just before the server's page is loaded.
  std::function<void(TestWindow&)> before_load = {};
  // Whether to wait for the certificate chooser.
  bool chooser = true;
};

class WindowCertificateTest : public CardWindowTest {
 protected:
  WindowCertificateTest() : CardWindowTest(kHost, smartcard::testing::kSoftHsmModule) {}

  static std::string url_of(const TlsTestServer& server) { return server.url(kHost); }

  // The chooser of the window's current request once it is on screen, other than `previous`.
  static CvDisplayUserCertificatesDialog* wait_for_chooser(TestWindow& w, GtkDialog* previous = nullptr) {
    bool shown = run_until([&] {
      GtkDialog* chooser = w->certificate_chooser();
      return chooser && chooser != previous && gtk_widget_get_visible(GTK_WIDGET(chooser));
    });
    return shown ? reinterpret_cast<CvDisplayUserCertificatesDialog*>(w->certificate_chooser()) : nullptr;
  }

  // "_Save" in `chooser` as it opened (the card's certificate chosen): the PIN dialog it opens,
  // none if none opened.
  static CvDisplayCertificatesPinDialog* choose_certificate(CvDisplayUserCertificatesDialog* chooser) {
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_APPLY);
    return chooser->pin_dialog();
  }

  static void choose_and_enter(CvDisplayUserCertificatesDialog* chooser, const char* pin) {
    CvDisplayCertificatesPinDialog* pin_dialog = choose_certificate(chooser);
    ASSERT_TRUE(pin_dialog);
    gtk_entry_set_text(pin_dialog->certificate_pin_entry(), pin);
    gtk_dialog_response(GTK_DIALOG(pin_dialog), GTK_RESPONSE_APPLY);
  }

  // One client-certificate request in a window of its own: the window (its sign-in page watch on
  // the test's clock when one is given, and watching, with kFallback, when asked to), a server
  // that asks for the card's certificate, whose page the window loads, every load the view starts,
  // and the certificate chooser once it is on screen (none when the window opened none or was not
  // to wait for one).
  struct CardRequest {
    using Options = CardRequestOptions;
    explicit CardRequest(WindowCertificateTest& test, Options options = {})
        : w(make_window()), server(test.server_certificate_.get()) {
      glib::connect(w.view(), "load-changed", w.window.get(), [this](WebKitWebView* view, WebKitLoadEvent event) {
        const char* uri = webkit_web_view_get_uri(view);
        if (event == WEBKIT_LOAD_STARTED) started.emplace_back(uri ? uri : "");
      });
      if (options.clock) w->set_page_load_timer(options.clock->timer());
      if (options.watch) w->monitor_quen_noch_page_load(kFallback, false);
      if (options.before_load) options.before_load(w);
      w->load_http_url(url_of(server));
      if (options.chooser) {
        chooser = wait_for_chooser(w);
        EXPECT_TRUE(chooser) << "no certificate chooser came";
      }
    }
    CardRequest(const CardRequest&) = delete;
    CardRequest& operator=(const CardRequest&) = delete;

    // The PIN dialog of the chooser's "_Save".
    CvDisplayCertificatesPinDialog* choose() const { return chooser ? choose_certificate(chooser) : nullptr; }
    // "_Save" in the chooser, then `pin` and "_Save" in the PIN dialog.
    void enter(const char* pin) const {
      ASSERT_TRUE(chooser);
      choose_and_enter(chooser, pin);
    }

    TestWindow w;
    TlsTestServer server;
    std::vector<std::string> started;
    CvDisplayUserCertificatesDialog* chooser = nullptr;
  };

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
};

// The page a load failed to after a smart-card sign-in that did not complete.
constexpr const char* kSmartCardErrorPage = "Signing in with the smart card did not complete";

TEST_F(WindowCertificateTest, ThePageLoadsAfterTheChooserAndThePinAndLaterRequestsAreAnsweredAtOnce) {
  CardRequest r(*this);
  ASSERT_TRUE(r.w->is_smartcard_manager_initialized());
  ASSERT_TRUE(r.chooser);
  EXPECT_EQ(r.chooser->row_texts().size(), 1u);
  EXPECT_FALSE(r.w->is_smartcard_authentication());
  r.enter(smartcard::testing::kPin);

  ASSERT_TRUE(shows(r.w, "Card OK"));
  EXPECT_EQ(r.server.handshakes_passed(), 1);
  EXPECT_EQ(r.server.last_subject(), "CN=Card Holder");
  EXPECT_TRUE(r.w->is_smartcard_authentication());
  EXPECT_TRUE(r.w->smartcard_credential());
  EXPECT_TRUE(wait_for_log("INFO AUTHENTICATION SIGNAL CAUGHT ClientCertificateRequested"));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(r.chooser)));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(r.chooser->pin_dialog())));

  // Another server asks again: the stored credential answers without any dialog.
  TlsTestServer second(server_certificate_.get());
  r.w->load_http_url(url_of(second));
  ASSERT_TRUE(run_until([&] {
    const char* shown = webkit_web_view_get_uri(r.w.view());
    return !webkit_web_view_is_loading(r.w.view()) && shown && shown == url_of(second) &&
           title_of(r.w.view()) == "Card OK";
  }));
  EXPECT_EQ(second.handshakes_passed(), 1);
  EXPECT_EQ(count_of("INFO AUTHENTICATION SIGNAL CAUGHT ClientCertificateRequested"), 2);
  EXPECT_EQ(r.w->certificate_chooser(), GTK_DIALOG(r.chooser));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(r.chooser)));

  // Once the flag is cleared (as the streaming context does), the chooser opens again.
  r.w->set_is_smartcard_authentication(false);
  TlsTestServer third(server_certificate_.get());
  r.w->load_http_url(url_of(third));
  EXPECT_TRUE(wait_for_chooser(r.w, GTK_DIALOG(r.chooser)));

  // The PIN was never written to the log.
  for (auto& entry : captured_log().take()) entries_.push_back(std::move(entry));
  EXPECT_FALSE(anywhere(entries_, "pin-value"));
}

// --- a server that asked for the card, loaded again ---------------------------------------------

// The saved registration goes back to none when the test ends.
struct RegistrationRestored {
  ~RegistrationRestored() {
    auto saved = card_testing::settings(config::settings::kRegistrationDetailsSchema);
    g_settings_reset(saved.get(), config::settings::kWebClientUrl);
    g_settings_reset(saved.get(), config::settings::kRegistrationCode);
  }
};

// The sign-in page is a server that asks for the card. Signed in there, the user comes back to it
// (as "Return to Sign In Page" or the end of a session brings them) in the same window, whose
// credential answers, or in a new one, which asks for the PIN again: the page loads each time.
// Loaded directly, WebKit would hold that load back behind a connection of its own to the
// server, which waits for a certificate no one is asked for, and give it up 10 s later.
TEST_F(WindowCertificateTest, TheSignInPageOfACardServerLoadsAgainInEveryWindow) {
  RegistrationRestored restored;
  CardRequest r(*this);
  r.enter(smartcard::testing::kPin);
  ASSERT_TRUE(shows(r.w, "Card OK"));
  auto saved = card_testing::settings(config::settings::kRegistrationDetailsSchema);
  g_settings_set_string(saved.get(), config::settings::kWebClientUrl, url_of(r.server).c_str());
  g_settings_set_string(saved.get(), config::settings::kRegistrationCode, "CARD1");

  r.w->load_sign_in_start_page();
  EXPECT_TRUE(run_until([&] { return r.server.requests_with_certificate() == 2; }));
  EXPECT_TRUE(shows(r.w, "Card OK")) << title_of(r.w.view());
  EXPECT_EQ(r.w->current_uri(), url_of(r.server) + "?registrationCode=CARD1");

  TestWindow other = make_window();
  other->load_sign_in_start_page();
  CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(other);
  ASSERT_TRUE(chooser) << "the new window's load never asked for the card";
  choose_and_enter(chooser, smartcard::testing::kPin);
  EXPECT_TRUE(run_until([&] { return r.server.requests_with_certificate() == 3; }));
  EXPECT_TRUE(shows(other, "Card OK")) << title_of(other.view());
  EXPECT_EQ(count_of("WARN Unable to Reach the webclient. Load failed Operation was cancelled"), 0);
}

// When the page cannot start the load (scripts are off in its view), the window loads the address
// directly, and says so without the address, which may carry a secret.
TEST_F(WindowCertificateTest, AServerThatAskedIsLoadedDirectlyWhenThePageRunsNoScript) {
  TestWindow w = make_window();
  TlsTestServer plain(server_certificate_.get(), TlsTestServer::Mode::NoClientCertificate, "Plain page");
  note_client_certificate_server(kHost, plain.port());
  WebKitSettings* view_settings = webkit_web_view_get_settings(w.view());
  webkit_settings_set_enable_javascript(view_settings, FALSE);
  struct ScriptsBack {
    WebKitSettings* settings;
    ~ScriptsBack() { webkit_settings_set_enable_javascript(settings, TRUE); }
  } scripts_back{view_settings};

  w->load_http_url(url_of(plain) + "?token=secret-value");
  EXPECT_TRUE(wait_for_log("WARN The page could not start the load; loading the address directly"));
  EXPECT_TRUE(shows(w, "Plain page")) << title_of(w.view());
  EXPECT_EQ(plain.requests_without_certificate(), 1);
  EXPECT_FALSE(log_so_far().find("secret-value") != std::string::npos) << log_so_far();
}

TEST_F(WindowCertificateTest, AWrongPinSignsNobodyIn) {
  CardRequest r(*this);
  r.enter("999999");

  EXPECT_TRUE(wait_for_log("WARN The smart card refused the PIN"));
  // The request is still answered, without a certificate: the page fails instead of waiting.
  EXPECT_TRUE(wait_for_log("WARN Unable to Reach the webclient. Load failed"));
  EXPECT_EQ(r.server.handshakes_passed(), 0);
  EXPECT_FALSE(r.w->is_smartcard_authentication());
  EXPECT_FALSE(r.w->smartcard_credential());
}

TEST_F(WindowCertificateTest, CancelGivesTheRequestUp) {
  CardRequest r(*this);
  ASSERT_TRUE(r.chooser);
  gtk_dialog_response(GTK_DIALOG(r.chooser), GTK_RESPONSE_CANCEL);

  EXPECT_TRUE(wait_for_log("WARN AUTHENTICATION SIGNAL CAUGHT connect_cancelled"));
  EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(r.w.view()); }));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(r.chooser)));
  EXPECT_EQ(r.server.handshakes_passed(), 0);
  EXPECT_FALSE(r.w->is_smartcard_authentication());
}

TEST_F(WindowCertificateTest, CancelInThePinDialogGivesTheRequestUp) {
  CardRequest r(*this);
  CvDisplayCertificatesPinDialog* pin = r.choose();
  ASSERT_TRUE(pin);
  gtk_dialog_response(GTK_DIALOG(pin), GTK_RESPONSE_CANCEL);

  EXPECT_TRUE(wait_for_log("WARN AUTHENTICATION SIGNAL CAUGHT connect_cancelled"));
  EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(r.w.view()); }));
  EXPECT_EQ(r.server.handshakes_passed(), 0);
}

TEST_F(WindowCertificateTest, WithoutTheModuleWebKitHandlesTheRequest) {
  use_module(SoftHsmToken::get().file("no-such-module.so"));
  CardRequest r(*this, {.chooser = false});
  EXPECT_FALSE(r.w->is_smartcard_manager_initialized());

  EXPECT_TRUE(wait_for_log("WARN Failed to initialize Smartcard Manager, Authentication is not successful"));
  EXPECT_TRUE(wait_for_log("WARN Unable to Reach the webclient. Load failed"));
  EXPECT_FALSE(r.w->certificate_chooser());
  EXPECT_EQ(r.server.handshakes_passed(), 0);
  // No smart card was asked: the page of any failed load.
  EXPECT_TRUE(shows(r.w, "No internet connection"));
}

TEST_F(WindowCertificateTest, ABasicAuthenticationRequestGetsNoDialogAndDoesNotHang) {
  TestWindow w = make_window();
  TlsTestServer server(nullptr, TlsTestServer::Mode::BasicAuthentication);
  w->load_http_url(url_of(server));
  ASSERT_TRUE(shows(w, "Unauthorized"));
  EXPECT_FALSE(w->certificate_chooser());
  EXPECT_FALSE(w->is_smartcard_authentication());
}

// --- the chooser and the PIN ------------------------------------------------------------------------

// The chooser opens with the card's sign-in certificate chosen, so "_Save" at once goes on to the
// PIN.
TEST_F(WindowCertificateTest, SaveAtOnceInTheChooserAsksForThePin) {
  CardRequest r(*this);
  ASSERT_TRUE(r.chooser);
  EXPECT_EQ(gtk_combo_box_get_active(r.chooser->certificate_dropdown_list()), 0);
  gtk_dialog_response(GTK_DIALOG(r.chooser), GTK_RESPONSE_APPLY);
  CvDisplayCertificatesPinDialog* pin = r.chooser->pin_dialog();
  ASSERT_TRUE(pin);
  EXPECT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(pin)); }));
  EXPECT_FALSE(pin->shows_final_try());
  gtk_entry_set_text(pin->certificate_pin_entry(), smartcard::testing::kPin);
  gtk_dialog_response(GTK_DIALOG(pin), GTK_RESPONSE_APPLY);
  EXPECT_TRUE(shows(r.w, "Card OK"));
  EXPECT_EQ(r.server.last_subject(), "CN=Card Holder");
}

// Enter in the PIN dialog with its entry empty goes nowhere: the card is not asked, the request
// still waits; with the PIN typed, Enter signs in.
TEST_F(WindowCertificateTest, AnEmptyPinNeverGoesToTheCard) {
  CardRequest r(*this);
  CvDisplayCertificatesPinDialog* pin = r.choose();
  ASSERT_TRUE(pin);
  int entered = 0;
  glib::connect(r.chooser, "pin-entered", r.chooser, [&](const char*) { ++entered; });
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(pin)); }));
  gtk_widget_grab_focus(GTK_WIDGET(pin->certificate_pin_entry()));
  // Enter presses the default button at once (and clicks it a moment later): not "_Save" here.
  GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(pin), GTK_RESPONSE_APPLY);
  ASSERT_TRUE(save);
  EXPECT_FALSE(gtk_widget_get_sensitive(save));
  ASSERT_TRUE(press_key(GTK_WIDGET(pin), GDK_KEY_Return));
  EXPECT_FALSE(gtk_widget_get_state_flags(save) & GTK_STATE_FLAG_ACTIVE);
  drain();
  EXPECT_EQ(entered, 0);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(pin)));
  EXPECT_TRUE(webkit_web_view_is_loading(r.w.view()));
  EXPECT_FALSE(r.w->smart_card_notice());
  EXPECT_EQ(count_of("WARN The smart card refused the PIN"), 0);

  gtk_entry_set_text(pin->certificate_pin_entry(), smartcard::testing::kPin);
  ASSERT_TRUE(press_key(GTK_WIDGET(pin), GDK_KEY_Return));
  EXPECT_TRUE(shows(r.w, "Card OK"));
  EXPECT_EQ(entered, 1);
  EXPECT_TRUE(r.w->is_smartcard_authentication());
}

// --- what the card said, told over the window ------------------------------------------------------

// The card's flags go back to those of a fresh token when the test ends.
struct FlagsRestored {
  ~FlagsRestored() {
    SoftHsmToken::get().change_flags(0, CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW);
  }
};

// A card that says one try is left has the PIN dialog say so before the PIN is typed, in the
// notice's words.
TEST_F(WindowCertificateTest, OneTryLeftIsSaidBeforeThePinIsTyped) {
  FlagsRestored restored;
  ASSERT_TRUE(SoftHsmToken::get().change_flags(CKF_USER_PIN_FINAL_TRY, 0));
  CardRequest r(*this);
  CvDisplayCertificatesPinDialog* pin = r.choose();
  ASSERT_TRUE(pin);
  EXPECT_TRUE(pin->shows_final_try());
  EXPECT_STREQ(gtk_label_get_text(pin->final_try_label()), "One try is left: another wrong PIN locks the card.");
  EXPECT_STREQ(gtk_label_get_text(pin->final_try_label()),
               dialogs::smart_card_notice_text(dialogs::SmartCardProblem::PinRefusedFinalTry).advice);
}

TEST_F(WindowCertificateTest, AWrongPinIsNamedOverTheWindowAndThePageSaysTheSignInDidNotComplete) {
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
    CardRequest r(*this);
    r.enter("999999");

    GtkWidget* notice = wait_for_notice(r.w);
    ASSERT_TRUE(notice);
    EXPECT_EQ(texts_of(notice),
              std::make_pair(std::string("The smart card refused the PIN."), std::string(row.advice)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(notice)), GTK_WINDOW(r.w.window.get()));
    EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(notice)));
    EXPECT_TRUE(wait_for_log("WARN The smart card refused the PIN"));
    // The failed load shows the client's error page, which says what did not complete.
    EXPECT_TRUE(wait_for_log("WARN Unable to Reach the webclient. Load failed"));
    EXPECT_TRUE(shows(r.w, kSmartCardErrorPage));
    EXPECT_EQ(r.server.handshakes_passed(), 0);
    EXPECT_FALSE(r.w->is_smartcard_authentication());

    // Escape dismisses the notice.
    glib::WeakRef<GtkWidget> shown(notice);
    ASSERT_TRUE(press_key(notice, GDK_KEY_Escape));
    EXPECT_TRUE(run_until([&] { return !shown.lock(); }));
    EXPECT_FALSE(r.w->smart_card_notice());
  }
}

// The error page after a smart-card sign-in that did not complete keeps the no-connection page's
// "Try again", and says nothing of the network; a later failed load that asked no card shows the
// no-connection page again.
TEST_F(WindowCertificateTest, TheSmartCardErrorPageKeepsTryAgain) {
  CardRequest r(*this);
  r.enter("999999");
  ASSERT_TRUE(shows(r.w, kSmartCardErrorPage));
  EXPECT_EQ(evaluate(r.w.view(), "document.querySelector('h1').textContent"), kSmartCardErrorPage);
  EXPECT_EQ(evaluate(r.w.view(), "document.querySelector('h1').nextElementSibling.textContent"),
            "Check your smart card and its PIN, then try again.");
  EXPECT_EQ(evaluate(r.w.view(), "document.getElementById('retry-button').textContent"), "Try again");
  EXPECT_EQ(evaluate(r.w.view(), "document.body.textContent.indexOf('internet connection')"), "-1");

  // A server that is gone: its port refuses.
  std::string gone;
  {
    TlsTestServer closed(server_certificate_.get());
    gone = url_of(closed);
  }
  r.w->load_http_url(gone);
  EXPECT_TRUE(shows(r.w, "No internet connection"));
}

// A second failure while the first notice is still up replaces it: one notice at a time.
TEST_F(WindowCertificateTest, ANewerNoticeReplacesTheOneShown) {
  CardRequest r(*this);
  r.enter("999999");
  GtkWidget* first = wait_for_notice(r.w);
  ASSERT_TRUE(first);
  glib::WeakRef<GtkWidget> first_shown(first);
  ASSERT_TRUE(shows(r.w, kSmartCardErrorPage));

  TlsTestServer again(server_certificate_.get());
  r.w->load_http_url(url_of(again));
  CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(r.w, GTK_DIALOG(r.chooser));
  ASSERT_TRUE(chooser);
  choose_and_enter(chooser, "888888");
  ASSERT_TRUE(run_until([&] { return !first_shown.lock() && r.w->smart_card_notice(); }));
  EXPECT_EQ(notices_shown(), 1);
  EXPECT_EQ(count_of("WARN The smart card refused the PIN"), 2);
}

TEST_F(WindowCertificateTest, ALockedCardIsNeverGivenAPin) {
  FlagsRestored restored;
  const std::pair<std::string, std::string> locked{"The smart card is locked.",
                                                   "It takes no more PINs. Ask your administrator to unlock it."};
  // Locked before the request: no chooser, and the page fails as after a refused PIN.
  {
    ASSERT_TRUE(SoftHsmToken::get().change_flags(CKF_USER_PIN_LOCKED, 0));
    CardRequest r(*this, {.chooser = false});
    GtkWidget* notice = wait_for_notice(r.w);
    ASSERT_TRUE(notice);
    EXPECT_EQ(texts_of(notice), locked);
    EXPECT_TRUE(wait_for_log("WARN The smart card is locked"));
    EXPECT_FALSE(r.w->certificate_chooser());
    EXPECT_TRUE(shows(r.w, kSmartCardErrorPage));
    EXPECT_EQ(r.server.handshakes_passed(), 0);
    ASSERT_TRUE(SoftHsmToken::get().change_flags(0, CKF_USER_PIN_LOCKED));
  }
  // Locked while the user chose: the right PIN is not tried (SoftHSM would take it).
  entries_.clear();
  CardRequest r(*this);
  ASSERT_TRUE(r.chooser);
  ASSERT_TRUE(SoftHsmToken::get().change_flags(CKF_USER_PIN_LOCKED, 0));
  r.enter(smartcard::testing::kPin);
  GtkWidget* notice = wait_for_notice(r.w);
  ASSERT_TRUE(notice);
  EXPECT_EQ(texts_of(notice), locked);
  EXPECT_TRUE(wait_for_log("WARN The smart card is locked"));
  EXPECT_TRUE(shows(r.w, kSmartCardErrorPage));
  EXPECT_EQ(r.server.handshakes_passed(), 0);
  EXPECT_FALSE(r.w->is_smartcard_authentication());
  // The window manager's close dismisses the notice.
  glib::WeakRef<GtkWidget> shown(notice);
  send_close(notice);
  EXPECT_TRUE(run_until([&] { return !shown.lock(); }));
}

TEST_F(WindowCertificateTest, NoCardIsNamedOverTheWindow) {
  use_module(smartcard::kDefaultPkcs11ModulePath);
  {
    TestWindow probe = make_window();
    if (!probe->is_smartcard_manager_initialized()) GTEST_SKIP() << "OpenSC's module is not usable here";
  }
  CardRequest r(*this, {.chooser = false});
  GtkWidget* notice = wait_for_notice(r.w);
  ASSERT_TRUE(notice);
  EXPECT_EQ(texts_of(notice), std::make_pair(std::string("No smart card was found."),
                                             std::string("Insert your smart card and sign in again.")));
  EXPECT_TRUE(wait_for_log("WARN Certificates could not be retieved. Verify if the smartcard is inserted correctly"));
  EXPECT_TRUE(shows(r.w, kSmartCardErrorPage));
  EXPECT_FALSE(r.w->certificate_chooser());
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
    CardRequest r(*this);
    ASSERT_TRUE(r.chooser);
    GtkWidget* closed = GTK_WIDGET(r.chooser);
    if (row.dialog == Dialog::Pin) {
      ASSERT_TRUE(r.choose());
      closed = GTK_WIDGET(r.chooser->pin_dialog());
      gtk_entry_set_text(r.chooser->pin_dialog()->certificate_pin_entry(), smartcard::testing::kPin);
    }
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(closed); }));
    if (row.close == Close::Escape)
      ASSERT_TRUE(press_key(closed, GDK_KEY_Escape));
    else
      send_close(closed);

    EXPECT_TRUE(wait_for_log("WARN AUTHENTICATION SIGNAL CAUGHT connect_cancelled"));
    EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(r.w.view()); }));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(r.chooser)));
    if (r.chooser->pin_dialog()) {
      EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(r.chooser->pin_dialog())));
      EXPECT_STREQ(gtk_entry_get_text(r.chooser->pin_dialog()->certificate_pin_entry()), "");
    }
    EXPECT_EQ(r.server.handshakes_passed(), 0);
    EXPECT_FALSE(r.w->is_smartcard_authentication());
  }
}

// --- the sign-in page watch while the dialogs wait ------------------------------------------------

TEST_F(WindowCertificateTest, TimeInTheCertificateDialogsIsNotTheSignInPagesTime) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "PIN entered" : "given up");
    entries_.clear();
    TestClock clock;
    // The watch has run for 20 s when the page asks for the card.
    CardRequest r(*this, {.clock = &clock, .watch = true, .before_load = [&](TestWindow&) {
                            EXPECT_THAT(clock.armed(), ElementsAre(seconds(30)));
                            clock.advance(seconds(20));
                          }});
    TestWindow& w = r.w;
    CvDisplayUserCertificatesDialog* chooser = r.chooser;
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
      for (const std::string& address : r.started) EXPECT_NE(address, std::string(kFallback) + "AuthPortalLoadTimeOut");
    }
  }
}

// A certificate request while no sign-in page is watched starts no watch, neither while the user
// is in the dialogs nor once the request is answered or given up.
TEST_F(WindowCertificateTest, ARequestWithoutAWatchStartsNone) {
  enum class End { Signed, Refused, GivenUp };
  const std::pair<const char*, End> rows[] = {
      {"signed in", End::Signed}, {"PIN refused", End::Refused}, {"given up", End::GivenUp}};
  for (const auto& [name, end] : rows) {
    SCOPED_TRACE(name);
    entries_.clear();
    TestClock clock;
    CardRequest r(*this, {.clock = &clock});
    TestWindow& w = r.w;
    CvDisplayUserCertificatesDialog* chooser = r.chooser;
    ASSERT_TRUE(chooser);
    EXPECT_THAT(clock.armed(), IsEmpty());
    CvDisplayCertificatesPinDialog* pin = choose_certificate(chooser);
    ASSERT_TRUE(pin);
    if (end == End::GivenUp) {
      gtk_dialog_response(GTK_DIALOG(pin), GTK_RESPONSE_CANCEL);
    } else {
      gtk_entry_set_text(pin->certificate_pin_entry(), end == End::Signed ? smartcard::testing::kPin : "999999");
      gtk_dialog_response(GTK_DIALOG(pin), GTK_RESPONSE_APPLY);
    }
    EXPECT_THAT(clock.armed(), IsEmpty());
    ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(w.view()); }));
    drain();
    EXPECT_THAT(clock.armed(), IsEmpty());
    clock.advance(seconds(31));
    EXPECT_FALSE(w->is_page_load_monitoring());
    EXPECT_EQ(count_of("INFO Login page load completed"), 0);
    EXPECT_EQ(count_of("INFO Stopping login page load monitoring"), 0);
    EXPECT_EQ(count_of("INFO Quennoch page load timed out"), 0);
  }
}

TEST_F(WindowCertificateTest, AWrongPinWhileTheSignInPageIsWatchedEndsOnTheServicesErrorPage) {
  TestClock clock;
  CardRequest r(*this, {.clock = &clock, .watch = true});
  r.enter("999999");
  // The refused PIN fails the load: the service's error page of a failed load, not the time-out's.
  EXPECT_TRUE(starts_error_page(r.started, "AuthPortalUnavailable"));
  EXPECT_FALSE(r.w->is_page_load_monitoring());
  EXPECT_THAT(clock.armed(), IsEmpty());
  EXPECT_TRUE(wait_for_notice(r.w));
}

TEST_F(WindowCertificateTest, WhenWebKitGivesTheRequestUpItsDialogsClose) {
  CardRequest r(*this);
  CvDisplayCertificatesPinDialog* pin = r.choose();
  ASSERT_TRUE(pin);
  gtk_entry_set_text(pin->certificate_pin_entry(), smartcard::testing::kPin);

  webkit_web_view_stop_loading(r.w.view());
  EXPECT_TRUE(wait_for_log("WARN AUTHENTICATION SIGNAL CAUGHT connect_cancelled"));
  EXPECT_TRUE(run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(pin)); }));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(r.chooser)));
  EXPECT_STREQ(gtk_entry_get_text(pin->certificate_pin_entry()), "");
  EXPECT_EQ(r.server.handshakes_passed(), 0);
}

// A card taken out of its reader stays out for the rest of the process (SoftHSM's way): these
// cases run in a process of their own.
class CardTakenOutTest : public WindowCertificateTest {};

// SoftHSM answers for a token taken out with CKR_GENERAL_ERROR, which does not say that the card is
// absent: its flags unread, the PIN goes to the card (which fails as well), and as no certificate
// comes of it the card is named as one that could not be read.
TEST_F(CardTakenOutTest, ACardTakenOutBeforeThePinIsEnteredIsNamedOverTheWindow) {
  CardRequest r(*this);
  ASSERT_TRUE(r.chooser);
  ASSERT_TRUE(SoftHsmToken::get().take_out_card());
  r.enter(smartcard::testing::kPin);

  GtkWidget* notice = wait_for_notice(r.w);
  ASSERT_TRUE(notice);
  EXPECT_EQ(texts_of(notice), std::make_pair(std::string("The smart card could not be read."),
                                             std::string("Check that it is inserted correctly and sign in again.")));
  EXPECT_TRUE(wait_for_log("WARN The smart card could not be read"));
  EXPECT_TRUE(shows(r.w, kSmartCardErrorPage));
  EXPECT_EQ(r.server.handshakes_passed(), 0);
  EXPECT_FALSE(r.w->is_smartcard_authentication());
}

// A card that cannot be read when the request comes (SoftHSM answers C_GetTokenInfo for a token
// taken out with CKR_GENERAL_ERROR): no chooser, and the card is named as one that could not be
// read, not as no card.
TEST_F(CardTakenOutTest, ACardThatCannotBeReadWhenAskedIsNamedSo) {
  ASSERT_TRUE(SoftHsmToken::get().take_out_card());
  CardRequest r(*this, {.chooser = false});
  GtkWidget* notice = wait_for_notice(r.w);
  ASSERT_TRUE(notice);
  EXPECT_EQ(texts_of(notice), std::make_pair(std::string("The smart card could not be read."),
                                             std::string("Check that it is inserted correctly and sign in again.")));
  EXPECT_TRUE(wait_for_log("WARN Certificates could not be retieved. Verify if the smartcard is inserted correctly"));
  EXPECT_TRUE(shows(r.w, kSmartCardErrorPage));
  EXPECT_FALSE(r.w->certificate_chooser());
  EXPECT_EQ(r.server.handshakes_passed(), 0);
}

// A certificate written onto the card stays for the rest of the process: these cases run in a
// process of their own.
class TwoCertificatesCardTest : public WindowCertificateTest {};

// A card holding a second certificate before its sign-in one: the chooser opens with the sign-in
// certificate chosen, and "_Save" at once signs in with it.
TEST_F(TwoCertificatesCardTest, SaveAtOnceSignsInWithTheSignInCertificate) {
  ASSERT_TRUE(SoftHsmToken::get().add_certificate());
  CardRequest r(*this);
  ASSERT_TRUE(r.chooser);
  EXPECT_EQ(gtk_combo_box_get_active(r.chooser->certificate_dropdown_list()), 0);
  EXPECT_EQ(r.chooser->row_texts().size(), 1u);
  r.enter(smartcard::testing::kPin);
  EXPECT_TRUE(shows(r.w, "Card OK"));
  EXPECT_EQ(r.server.last_subject(), "CN=Card Holder");
  EXPECT_TRUE(r.w->is_smartcard_authentication());
}

// A card with no objects stays so for the rest of the process: these cases run in a process of
// their own.
class EmptyCardTest : public WindowCertificateTest {};

TEST_F(EmptyCardTest, ACardWithoutACertificateIsNamedAndOpensNoChooser) {
  ASSERT_TRUE(SoftHsmToken::get().remove_objects());
  CardRequest r(*this, {.chooser = false});
  GtkWidget* notice = wait_for_notice(r.w);
  ASSERT_TRUE(notice);
  EXPECT_EQ(texts_of(notice),
            std::make_pair(std::string("The smart card holds no certificate."),
                           std::string("Use a smart card that holds your sign-in certificate, or ask your "
                                       "administrator.")));
  EXPECT_TRUE(wait_for_log("WARN The smart card holds no certificate"));
  // Answered at once without a certificate: the page fails as after the card's other failures.
  EXPECT_TRUE(shows(r.w, kSmartCardErrorPage));
  EXPECT_FALSE(r.w->certificate_chooser());
  EXPECT_EQ(r.server.handshakes_passed(), 0);
  EXPECT_FALSE(r.w->is_smartcard_authentication());
}

}  // namespace
}  // namespace corvanes::window
