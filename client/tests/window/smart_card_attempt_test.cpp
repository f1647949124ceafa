// One smart-card sign-in attempt through the main window's real web view, and what it leaves for
// the next: its notice goes when a new certificate request starts and, while it is open, leaves
// the client's smart-card error page in sight; that page is the client's own; its mark lasts one
// load and is taken back by a later request of that load that the card answers; Return in the
// certificate chooser saves. SoftHSM2's token and loopback TLS servers that ask for a client
// certificate, required or not, and answer with a page or a redirection (smartcard_test_support.hpp).
// The program's process-wide set-up (GuiEnvironment) is window_client_certificate_test.cpp's.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libintl.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/src/config/settings_schemas.hpp"
#include "client/src/dialogs/cv_display_certificates_pin_dialog.hpp"
#include "client/src/dialogs/cv_display_user_certificates_dialog.hpp"
#include "client/src/window/client_certificate_servers.hpp"
#include "client/src/window/mirel_window.hpp"
#include "client/tests/support/card_window_test_support.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "client/tests/support/smartcard_test_support.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/accessibility.hpp"
#include "tests/support/gdk_events.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::window {
namespace {
namespace smart_card_attempt_test {

using card_testing::CardWindowTest;
using card_testing::evaluate;
using card_testing::kWindowTarget;
using card_testing::notices_shown;
using card_testing::shows;
using card_testing::TestWindow;
using card_testing::title_of;
using corvanes::testing::captured_log;
using corvanes::testing::inside;
using corvanes::testing::press_key;
using corvanes::testing::rectangle_text;
using corvanes::testing::run_until;
using dialogs::CvDisplayCertificatesPinDialog;
using dialogs::CvDisplayUserCertificatesDialog;
using smartcard::testing::logged;
using smartcard::testing::TlsTestServer;

// A host of the service domain "localhost", which the navigation rules let the web view load;
// GLib resolves every name under "localhost" to the loopback address.
constexpr const char* kHost = "card.client.localhost";
constexpr const char* kSmartCardErrorPage = "Signing in with the smart card did not complete";
constexpr const char* kNoConnectionPage = "No internet connection";

// Whether two rectangles share any point.
bool overlap(const GdkRectangle& a, const GdkRectangle& b) { return gdk_rectangle_intersect(&a, &b, nullptr); }

// Where `widget` is on the screen.
GdkRectangle screen_box_of(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkRectangle box{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  GdkWindow* surface = gtk_widget_get_window(top);
  if (!surface || !gtk_widget_translate_coordinates(widget, top, 0, 0, &box.x, &box.y)) return {};
  int x = 0;
  int y = 0;
  gdk_window_get_origin(surface, &x, &y);
  box.x += x;
  box.y += y;
  return box;
}

// Where a window is on the screen, with its frame.
GdkRectangle frame_of(GtkWidget* window) {
  GdkRectangle frame{};
  if (GdkWindow* surface = gtk_widget_get_window(window)) gdk_window_get_frame_extents(surface, &frame);
  return frame;
}

// Where the element `selector` of the view's page is on the screen; none when the page has none.
std::optional<GdkRectangle> element_box(WebKitWebView* view, const char* selector) {
  std::string script = std::string("(function () { const e = document.querySelector('") + selector +
                       "'); if (!e) return ''; const r = e.getBoundingClientRect(); return [Math.floor(r.left), "
                       "Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)].join(' '); })()";
  std::optional<std::string> text = evaluate(view, script.c_str());
  GdkRectangle box{};
  if (!text || std::sscanf(text->c_str(), "%d %d %d %d", &box.x, &box.y, &box.width, &box.height) != 4)
    return std::nullopt;
  GdkRectangle page = screen_box_of(GTK_WIDGET(view));
  box.x += page.x;
  box.y += page.y;
  return box;
}

class SmartCardAttemptTest : public CardWindowTest {
 protected:
  SmartCardAttemptTest() : CardWindowTest(kHost, smartcard::testing::kSoftHsmModule) {}

  // The chooser of the window's current request once it is on screen, other than `previous`.
  static CvDisplayUserCertificatesDialog* wait_for_chooser(TestWindow& w, GtkDialog* previous = nullptr) {
    bool shown = run_until([&] {
      GtkDialog* chooser = w->certificate_chooser();
      return chooser && chooser != previous && gtk_widget_get_mapped(GTK_WIDGET(chooser));
    });
    return shown ? reinterpret_cast<CvDisplayUserCertificatesDialog*>(w->certificate_chooser()) : nullptr;
  }

  // "_Save" in `chooser` (its certificate chosen as it opened), then `pin` and "_Save".
  static void enter(CvDisplayUserCertificatesDialog* chooser, const char* pin) {
    ASSERT_TRUE(chooser);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_APPLY);
    CvDisplayCertificatesPinDialog* pin_dialog = chooser->pin_dialog();
    ASSERT_TRUE(pin_dialog);
    gtk_entry_set_text(pin_dialog->certificate_pin_entry(), pin);
    gtk_dialog_response(GTK_DIALOG(pin_dialog), GTK_RESPONSE_APPLY);
  }

  // The notice the window shows over itself once it is on screen.
  static GtkWidget* wait_for_notice(TestWindow& w) {
    bool shown = run_until([&] { return w->smart_card_notice() && gtk_widget_get_mapped(w->smart_card_notice()); });
    return shown ? w->smart_card_notice() : nullptr;
  }
};

// --- the notice of one attempt -------------------------------------------------------------------

// A notice left open goes as soon as a new certificate request starts, before the user does
// anything in the new sign-in, and nothing of it is left over the page the sign-in reaches.
TEST_F(SmartCardAttemptTest, ANewCertificateRequestTakesTheNoticeOfTheLastAttemptAway) {
  TestWindow w = make_window();
  TlsTestServer first(server_certificate_.get());
  w->load_http_url(first.url(kHost));
  CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
  enter(chooser, "999999");
  GtkWidget* notice = wait_for_notice(w);
  ASSERT_TRUE(notice);
  glib::WeakRef<GtkWidget> left_open(notice);
  ASSERT_TRUE(shows(w, kSmartCardErrorPage));

  // The user signs in again (as "Return to Sign In Page" does): the server asks again.
  TlsTestServer again(server_certificate_.get());
  w->load_http_url(again.url(kHost));
  CvDisplayUserCertificatesDialog* next = wait_for_chooser(w, GTK_DIALOG(chooser));
  ASSERT_TRUE(next);
  EXPECT_FALSE(left_open.lock()) << "the notice of the last attempt is still there as the chooser opens";
  EXPECT_FALSE(w->smart_card_notice());
  enter(next, smartcard::testing::kPin);
  ASSERT_TRUE(shows(w, "Card OK"));
  EXPECT_EQ(again.requests_with_certificate(), 1);
  EXPECT_EQ(notices_shown(), 0);
}

// The notice over the smart-card error page leaves the page's headline, advice and "Try again"
// in sight, in a window as it opens and in the window of an 800x600 screen (a 790x544 page);
// closed, the notice gives the keyboard back to the page, where Return is "Try again".
TEST_F(SmartCardAttemptTest, TheNoticeLeavesTheErrorPageInSightAndGivesTheKeyboardBack) {
  struct Row {
    const char* name;
    int page_width;  // 0: the window as it opens
    int page_height;
  };
  const Row rows[] = {{"the window as it opens", 0, 0}, {"a 790x544 page", 790, 544}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    entries_.clear();
    TestWindow w = make_window();
    if (row.page_width) {
      GtkWindow* window = GTK_WINDOW(w.window.get());
      GtkWidget* view = GTK_WIDGET(w.view());
      int width = 0;
      int height = 0;
      gtk_window_get_size(window, &width, &height);
      gtk_window_set_resizable(window, TRUE);
      gtk_window_resize(window, row.page_width + width - gtk_widget_get_allocated_width(view),
                        row.page_height + height - gtk_widget_get_allocated_height(view));
      ASSERT_TRUE(run_until([&] {
        return gtk_widget_get_allocated_width(view) == row.page_width &&
               gtk_widget_get_allocated_height(view) == row.page_height;
      }));
    }
    TlsTestServer server(server_certificate_.get());
    w->load_http_url(server.url(kHost));
    enter(wait_for_chooser(w), "999999");
    GtkWidget* notice = wait_for_notice(w);
    ASSERT_TRUE(notice);
    ASSERT_TRUE(shows(w, kSmartCardErrorPage));

    // Bounded: the page lays itself out, and the notice is placed, as they are drawn.
    GdkRectangle page{};
    GdkRectangle shown_notice{};
    std::vector<std::pair<const char*, std::optional<GdkRectangle>>> parts = {
        {"h1", {}}, {"p", {}}, {"#retry-button", {}}};
    auto in_sight = [&] {
      page = screen_box_of(GTK_WIDGET(w.view()));
      shown_notice = frame_of(notice);
      bool all = shown_notice.width > 0 && page.width > 0;
      for (auto& [selector, box] : parts) {
        box = element_box(w.view(), selector);
        all = all && box && box->width > 0 && inside(*box, page) && !overlap(*box, shown_notice);
      }
      return all;
    };
    bool seen = run_until(in_sight);
    auto part = [&](std::size_t i) { return rectangle_text(parts[i].second.value_or(GdkRectangle{})); };
    EXPECT_TRUE(seen) << "page " << rectangle_text(page) << ", notice " << rectangle_text(shown_notice) << ", headline "
                      << part(0) << ", advice " << part(1) << ", Try again " << part(2);
    EXPECT_TRUE(inside(shown_notice, page))
        << "notice " << rectangle_text(shown_notice) << " over page " << rectangle_text(page);

    // The notice has the keyboard, as a window manager gives it to a new dialog; Escape closes it.
    gtk_window_present(GTK_WINDOW(notice));
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(GTK_WINDOW(notice)); }));
    glib::WeakRef<GtkWidget> open(notice);
    ASSERT_TRUE(press_key(notice, GDK_KEY_Escape));
    ASSERT_TRUE(run_until([&] { return !open.lock(); }));
    EXPECT_TRUE(run_until([&] { return gtk_window_is_active(GTK_WINDOW(w.window.get())); }))
        << "the window did not get the keyboard back";
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(w.window.get())), GTK_WIDGET(w.view()));
    EXPECT_TRUE(run_until(
        [&] { return evaluate(w.view(), "document.activeElement.id") == std::optional<std::string>("retry-button"); }));
    // No registration is saved here, so "Try again" shows the registration page.
    ASSERT_TRUE(press_key(GTK_WIDGET(w.window.get()), GDK_KEY_Return));
    EXPECT_TRUE(wait_for_log("INFO No registration is saved: showing the registration page"));
    EXPECT_TRUE(shows(w, "Registration Page"));
  }
}

// --- the smart-card error page ------------------------------------------------------------------

// The page says what concerns the card and offers "Try again", nothing of the network or of the
// registration, and keeps nothing of another page.
TEST_F(SmartCardAttemptTest, TheSmartCardErrorPageIsTheClientsOwn) {
  TestWindow w = make_window();
  TlsTestServer server(server_certificate_.get());
  w->load_http_url(server.url(kHost));
  enter(wait_for_chooser(w), "999999");
  ASSERT_TRUE(shows(w, kSmartCardErrorPage));
  EXPECT_EQ(w->current_uri(), "about:blank");
  EXPECT_EQ(evaluate(w.view(), "document.querySelector('h1').textContent"), kSmartCardErrorPage);
  EXPECT_EQ(evaluate(w.view(), "document.querySelector('h1').nextElementSibling.textContent"),
            "Check your smart card and its PIN, then try again.");
  EXPECT_EQ(evaluate(w.view(), "document.getElementById('retry-button').textContent"), "Try again");
  EXPECT_EQ(evaluate(w.view(), "document.getElementById('spinner').getAttribute('aria-label')"), "Connecting");
  // What the user reads and what a screen reader finds: those texts and no other.
  EXPECT_EQ(evaluate(w.view(), "document.body.innerText.trim().split(/\\s*\\n\\s*/).join('|')"),
            std::string(kSmartCardErrorPage) + "|Check your smart card and its PIN, then try again.|Try again");
  EXPECT_EQ(evaluate(w.view(), "document.querySelectorAll('a, input, button').length"), "1");
  EXPECT_EQ(evaluate(w.view(), "document.documentElement.outerHTML.indexOf('{{')"), "-1");
  for (const char* foreign : {"internet", "Restricted government regions", "registration code", "reset-link"})
    EXPECT_EQ(
        evaluate(w.view(), (std::string("document.documentElement.outerHTML.indexOf('") + foreign + "')").c_str()),
        "-1")
        << foreign;
  EXPECT_FALSE(logged(captured_log().take(), kWindowTarget, "WARN The smart-card error page does not hold"));
}

// The user's language for the client's texts, from a catalogue of the client's text domain made
// for the test, for as long as it lives; the process's own language and catalogue come back after.
class TranslatedTexts {
 public:
  // `language` (LANGUAGE's form) with `po` (a catalogue's source) as the domain's translations.
  TranslatedTexts(const char* language, const std::string& po) {
    glib::Unique<gchar> msgfmt(g_find_program_in_path("msgfmt"));
    if (!msgfmt) {
      skip_reason_ = "msgfmt, which makes the test's catalogue, is not installed";
      return;
    }
    std::string folder = folder_ / (std::string(language) + "/LC_MESSAGES");
    std::string source = folder_ / "corvanesclient.po";
    std::string catalogue = folder + "/corvanesclient.mo";
    g_mkdir_with_parents(folder.c_str(), 0700);
    EXPECT_TRUE(g_file_set_contents(source.c_str(), po.c_str(), -1, nullptr));
    const char* argv[] = {msgfmt.get(), "-o", catalogue.c_str(), source.c_str(), nullptr};
    gint status = 0;
    EXPECT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                             nullptr, &status, nullptr) &&
                g_spawn_check_wait_status(status, nullptr))
        << "msgfmt failed";

    const char* language_before = g_getenv("LANGUAGE");
    if (language_before) language_before_ = language_before;
    messages_before_ = setlocale(LC_MESSAGES, nullptr);
    domain_before_ = bindtextdomain("corvanesclient", nullptr);
    // LANGUAGE counts only in a locale other than "C".
    g_setenv("LANGUAGE", language, TRUE);
    if (!setlocale(LC_MESSAGES, "C.UTF-8")) {
      skip_reason_ = "the locale C.UTF-8 is not available";
      return;
    }
    bindtextdomain("corvanesclient", folder_.path().c_str());
    bind_textdomain_codeset("corvanesclient", "UTF-8");
  }
  ~TranslatedTexts() {
    if (language_before_)
      g_setenv("LANGUAGE", language_before_->c_str(), TRUE);
    else
      g_unsetenv("LANGUAGE");
    if (!messages_before_.empty()) setlocale(LC_MESSAGES, messages_before_.c_str());
    if (!domain_before_.empty()) bindtextdomain("corvanesclient", domain_before_.c_str());
  }
  TranslatedTexts(const TranslatedTexts&) = delete;
  TranslatedTexts& operator=(const TranslatedTexts&) = delete;

  // Why the machine cannot give the translation; empty when it can.
  const std::string& skip_reason() const { return skip_reason_; }

 private:
  corvanes::testing::TempFolder folder_;
  std::optional<std::string> language_before_;
  std::string messages_before_;
  std::string domain_before_;
  std::string skip_reason_;
};

// The page's texts come from the client's text domain in the user's language, as the client's
// other texts do, each where the page names it, with its markup escaped.
TEST_F(SmartCardAttemptTest, TheSmartCardErrorPageSpeaksTheUsersLanguage) {
  TranslatedTexts german("de", R"(msgid ""
msgstr "Content-Type: text/plain; charset=UTF-8\n"

msgid "Signing in with the smart card did not complete"
msgstr "Die Anmeldung mit der Smartcard wurde nicht abgeschlossen"

msgid "Check your smart card and its PIN, then try again."
msgstr "Prüfen Sie Smartcard & PIN <und> versuchen Sie es erneut."

msgid "Try again"
msgstr "Erneut versuchen"

msgid "Connecting"
msgstr "Verbindung wird hergestellt"
)");
  if (!german.skip_reason().empty()) GTEST_SKIP() << german.skip_reason();
  ASSERT_STREQ(g_dgettext("corvanesclient", "Try again"), "Erneut versuchen") << "the catalogue is not used";

  TestWindow w = make_window();
  TlsTestServer server(server_certificate_.get());
  w->load_http_url(server.url(kHost));
  enter(wait_for_chooser(w), "999999");
  ASSERT_TRUE(shows(w, "Die Anmeldung mit der Smartcard wurde nicht abgeschlossen"));
  EXPECT_EQ(evaluate(w.view(), "document.body.innerText.trim().split(/\\s*\\n\\s*/).join('|')"),
            "Die Anmeldung mit der Smartcard wurde nicht abgeschlossen|Prüfen Sie Smartcard & PIN <und> versuchen Sie "
            "es erneut.|Erneut versuchen");
  EXPECT_EQ(evaluate(w.view(), "document.getElementById('spinner').getAttribute('aria-label')"),
            "Verbindung wird hergestellt");
}

// --- the page's mark lasts one load ---------------------------------------------------------------

// What an attempt left marks only the load it was part of: a later load, once it starts, fails as
// any other (the no-connection page), also after a load that went well.
TEST_F(SmartCardAttemptTest, ACardFailureNamesOnlyTheLoadItWasPartOf) {
  enum class First { CardFailureTheServerGoesOnWithout, GivenUp };
  struct Row {
    const char* name;
    First first;
    bool good_load_between;
  };
  const Row rows[] = {
      {"card failure, the server goes on without the card; a failed load", First::CardFailureTheServerGoesOnWithout,
       false},
      {"card failure, the server goes on without the card; a load that went well, a failed load",
       First::CardFailureTheServerGoesOnWithout, true},
      {"request given up; a failed load", First::GivenUp, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    entries_.clear();
    TestWindow w = make_window();
    if (row.first == First::CardFailureTheServerGoesOnWithout) {
      TlsTestServer optional(server_certificate_.get(), TlsTestServer::Mode::RequestClientCertificate, "Card optional");
      w->load_http_url(optional.url(kHost));
      enter(wait_for_chooser(w), "999999");
      EXPECT_TRUE(wait_for_log("WARN The smart card refused the PIN"));
      ASSERT_TRUE(shows(w, "Card optional"));
      EXPECT_EQ(optional.requests_without_certificate(), 1);
    } else {
      TlsTestServer required(server_certificate_.get());
      w->load_http_url(required.url(kHost));
      CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
      ASSERT_TRUE(chooser);
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      EXPECT_TRUE(wait_for_log("WARN AUTHENTICATION SIGNAL CAUGHT connect_cancelled"));
      // WebKit cancels the load: no error page, the view stays on the page it showed.
      ASSERT_TRUE(shows(w, "Registration Page"));
      EXPECT_EQ(required.requests_with_certificate() + required.requests_without_certificate(), 0);
    }
    if (row.good_load_between) {
      // The one server of the card's host that never asks for the card lives as long as the
      // process, so that no later server of the host, which asks, gets its port: the window would
      // not know that address for one that asked, and WebKit, which knows it for one that answered,
      // would hold its load back.
      static TlsTestServer& plain =
          *new TlsTestServer(server_certificate_.get(), TlsTestServer::Mode::NoClientCertificate, "Plain page");
      w->load_http_url(plain.url(kHost));
      ASSERT_TRUE(shows(w, "Plain page"));
    }
    w->load_http_url(gone());
    EXPECT_TRUE(wait_for_log("WARN Unable to Reach the webclient. Load failed"));
    EXPECT_TRUE(shows(w, kNoConnectionPage)) << title_of(w.view());
  }
}

// One load, two certificate requests: the first server asks for a card without requiring it and
// the card refuses the PIN, the server then sends the view on to a second server, which requires
// the card. When the card signs in there, a later failure of that load is not the card's; when
// the card refuses again, it is.
TEST_F(SmartCardAttemptTest, ASecondRequestOfTheLoadThatTheCardAnswersTakesTheMarkBack) {
  struct Row {
    const char* name;
    bool signs_in;
    const char* page;
  };
  const Row rows[] = {{"the card signs in at the second request", true, kNoConnectionPage},
                      {"the card refuses the second request too", false, kSmartCardErrorPage}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    entries_.clear();
    TestWindow w = make_window();
    // The second server signs in and sends the view on to a server that is gone.
    TlsTestServer second(server_certificate_.get(), TlsTestServer::Mode::RequireClientCertificate, "", gone());
    TlsTestServer first(server_certificate_.get(), TlsTestServer::Mode::RequestClientCertificate, "",
                        second.url(kHost));
    w->load_http_url(first.url(kHost));
    CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
    enter(chooser, "999999");
    CvDisplayUserCertificatesDialog* next = wait_for_chooser(w, GTK_DIALOG(chooser));
    ASSERT_TRUE(next);
    enter(next, row.signs_in ? smartcard::testing::kPin : "888888");
    EXPECT_TRUE(wait_for_log("WARN Unable to Reach the webclient. Load failed"));
    EXPECT_TRUE(shows(w, row.page)) << title_of(w.view());
    EXPECT_EQ(first.requests_without_certificate(), 1);
    EXPECT_EQ(second.requests_with_certificate(), row.signs_in ? 1 : 0);
  }
}

// A load whose card failure came while it waited for its page, stopped by a load for another host
// before it answered: the start of that load takes the mark, and its failure is not the card's.
TEST_F(SmartCardAttemptTest, ALoadForAnotherHostTakesTheMarkOfAStoppedLoad) {
  TestWindow w = make_window();
  // Asks for a card without requiring one, then never answers the page.
  TlsTestServer silent(server_certificate_.get(), TlsTestServer::Mode::RequestClientCertificate, "");
  w->load_http_url(silent.url(kHost));
  enter(wait_for_chooser(w), "999999");
  EXPECT_TRUE(wait_for_log("WARN The smart card refused the PIN"));
  ASSERT_TRUE(run_until([&] { return silent.requests_without_certificate() == 1; }));
  ASSERT_TRUE(webkit_web_view_is_loading(w.view()));
  std::string other = gone();
  other.replace(other.find(kHost), std::string_view(kHost).size(), "other.client.localhost");
  w->load_http_url(other);
  EXPECT_TRUE(wait_for_log("WARN Unable to Reach the webclient. Load failed"));
  EXPECT_TRUE(shows(w, kNoConnectionPage)) << title_of(w.view());
}

// Blocks every handler of the view's load events ("load-changed"); returns them.
std::vector<gulong> block_load_events(WebKitWebView* view) {
  guint load_changed = g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW);
  std::vector<gulong> blocked;
  while (gulong handler = g_signal_handler_find(view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
                                                load_changed, 0, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(view, handler);
    blocked.push_back(handler);
  }
  return blocked;
}

// The certificate request comes from WebKit's network process and the load's start from its web
// process: on a busy machine the request, and the card failure that answers it, reach the window
// before the start of the very load they belong to. Here the window's handlers of the view's load
// events hear nothing until the card has refused the PIN, and then hear the start, late: the
// failed load is still the card's. So too for a server that asked for the card before, whose
// address the window loads from the page: until that load commits, the view still names the page
// it shows.
TEST_F(SmartCardAttemptTest, ACardFailureThatComesBeforeTheStartOfItsLoadStillNamesIt) {
  for (bool asked_before : {false, true}) {
    SCOPED_TRACE(asked_before ? "a server that asked before" : "a server new to the window");
    entries_.clear();
    TestWindow w = make_window();
    TlsTestServer required(server_certificate_.get());
    if (asked_before) note_client_certificate_server(kHost, required.port());
    std::vector<gulong> blocked = block_load_events(w.view());
    ASSERT_FALSE(blocked.empty());
    w->load_http_url(required.url(kHost));
    CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
    for (gulong handler : blocked) g_signal_handler_unblock(w.view(), handler);
    ASSERT_TRUE(chooser);
    enter(chooser, "999999");
    // Nothing has run since the card refused the PIN: the load's failure, which comes through the
    // main loop after the server ends the handshake for want of a certificate, is still to come.
    ASSERT_TRUE(webkit_web_view_is_loading(w.view()));
    g_signal_emit_by_name(w.view(), "load-changed", WEBKIT_LOAD_STARTED);
    EXPECT_TRUE(wait_for_log("WARN The smart card refused the PIN"));
    EXPECT_TRUE(wait_for_log("WARN Unable to Reach the webclient. Load failed"));
    EXPECT_TRUE(shows(w, kSmartCardErrorPage)) << title_of(w.view());
    EXPECT_EQ(required.requests_with_certificate() + required.requests_without_certificate(), 0);
  }
}

// --- the keyboard in the certificate chooser -----------------------------------------------------

// The chooser opens with the keyboard on its list and its certificate chosen: Return saves, the
// PIN typed and Return sign in, with real key events all the way.
TEST_F(SmartCardAttemptTest, ReturnInTheChooserAndThePinDialogSignsIn) {
  TestWindow w = make_window();
  TlsTestServer server(server_certificate_.get());
  w->load_http_url(server.url(kHost));
  CvDisplayUserCertificatesDialog* chooser = wait_for_chooser(w);
  ASSERT_TRUE(chooser);
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(chooser));
  GtkWidget* list = GTK_WIDGET(chooser->certificate_dropdown_list());
  ASSERT_TRUE(focus && (focus == list || gtk_widget_is_ancestor(focus, list))) << "the keyboard is not on the list";

  ASSERT_TRUE(press_key(GTK_WIDGET(chooser), GDK_KEY_Return));
  CvDisplayCertificatesPinDialog* pin = nullptr;
  ASSERT_TRUE(run_until([&] {
    pin = chooser->pin_dialog();
    return pin && gtk_widget_get_mapped(GTK_WIDGET(pin));
  })) << "Return did not save the chosen certificate";
  gboolean list_open = FALSE;
  g_object_get(list, "popup-shown", &list_open, nullptr);
  EXPECT_FALSE(list_open);
  for (guint key : {GDK_KEY_1, GDK_KEY_2, GDK_KEY_3, GDK_KEY_4, GDK_KEY_5, GDK_KEY_6})
    ASSERT_TRUE(press_key(GTK_WIDGET(pin), key));
  ASSERT_TRUE(press_key(GTK_WIDGET(pin), GDK_KEY_Return));
  EXPECT_TRUE(shows(w, "Card OK"));
  EXPECT_EQ(server.requests_with_certificate(), 1);
  EXPECT_TRUE(w->is_smartcard_authentication());
}

}  // namespace smart_card_attempt_test
}  // namespace
}  // namespace corvanes::window
