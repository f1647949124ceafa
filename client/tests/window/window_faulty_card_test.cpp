// A card that fails as real cards and readers do, met through the main window's real web view as a
// user meets it: the SoftHSM2 token behind the tests' own PKCS#11 module (faulty_pkcs11), which
// answers chosen errors from chosen calls and counts wrong PINs. The module stands for SoftHSM2
// both where the client loads its module (its setting) and where the TLS layer finds its modules
// (p11-kit's registry, through a user configuration of this process that names it for
// "softhsm2"), in the client and in WebKit's network process alike. That configuration is read
// once per process: these cases run in a process of their own.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <p11-kit/p11-kit.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "client/src/config/settings_schemas.hpp"
#include "client/src/dialogs/cv_display_certificates_pin_dialog.hpp"
#include "client/src/dialogs/cv_display_user_certificates_dialog.hpp"
#include "client/src/window/mirel_window.hpp"
#include "client/tests/support/card_window_test_support.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "client/tests/support/smartcard_test_support.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::window::faulty_card {
namespace {

using card_testing::CardWindowTest;
using card_testing::title_of;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using dialogs::CvDisplayCertificatesPinDialog;
using dialogs::CvDisplayUserCertificatesDialog;
using smartcard::testing::TlsTestServer;

// A host of the service domain "localhost", which GLib resolves to the loopback address.
constexpr const char* kHost = "faulty.client.localhost";
constexpr const char* kSmartCardErrorPage = "Signing in with the smart card did not complete";

bool write_file(const std::string& path, const std::string& text) {
  return g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::string read_file(const std::string& path) {
  glib::Unique<gchar> text;
  return g_file_get_contents(path.c_str(), text.out(), nullptr, nullptr) ? text.get() : "";
}

struct NoticeText {
  std::string headline;
  std::string advice;
  bool operator==(const NoticeText&) const = default;
};
void PrintTo(const NoticeText& text, std::ostream* out) {
  *out << '"' << text.headline << "\" / \"" << text.advice << '"';
}

const NoticeText kNoCard{"No smart card was found.", "Insert your smart card and sign in again."};
const NoticeText kUnreadable{"The smart card could not be read.",
                             "Check that it is inserted correctly and sign in again."};
const NoticeText kRefused{"The smart card refused the PIN.", "Check the PIN and sign in again."};
const NoticeText kRefusedFinalTry{"The smart card refused the PIN.",
                                  "One try is left: another wrong PIN locks the card."};
const NoticeText kLocked{"The smart card is locked.", "It takes no more PINs. Ask your administrator to unlock it."};

struct Answer;

class FaultyCardTest : public CardWindowTest {
 protected:
  FaultyCardTest() : CardWindowTest(kHost, FAULTY_PKCS11_MODULE) {}

  // The module's files, and p11-kit's user configuration that puts the module in SoftHSM2's place,
  // before anything in the process (or the network process it starts) reads them.
  static void SetUpTestSuite() {
    folder_ = new corvanes::testing::TempFolder();
    std::string modules = *folder_ / "config/pkcs11/modules";
    ASSERT_EQ(g_mkdir_with_parents(modules.c_str(), 0700), 0);
    ASSERT_TRUE(write_file(modules + "/softhsm2.module", std::string("module: ") + FAULTY_PKCS11_MODULE + "\n"));
    g_setenv("XDG_CONFIG_HOME", (*folder_ / "config").c_str(), TRUE);
    g_setenv("CORVANES_FAULTY_PKCS11_FILE", faults_file().c_str(), TRUE);
  }
  static void TearDownTestSuite() {
    g_unsetenv("CORVANES_FAULTY_PKCS11_FILE");
    delete folder_;
    folder_ = nullptr;
  }
  static std::string faults_file() { return *folder_ / "faults"; }
  // What the module answers from now on; the PIN counter starts again with `tries_left` (all tries
  // when none).
  static void answer(const std::string& faults, std::optional<int> tries_left = std::nullopt) {
    ASSERT_TRUE(write_file(faults_file(), faults));
    std::string left = faults_file() + ".left";
    g_unlink(left.c_str());
    if (!tries_left) return;
    ASSERT_TRUE(write_file(left, std::to_string(*tries_left) + "\n"));
  }

  void SetUp() override {
    CardWindowTest::SetUp();
    answer("");
  }
  void TearDown() override {
    answer("");
    CardWindowTest::TearDown();
  }

  // A window of its own that loads a page of a server asking for the card's certificate.
  struct Request {
    explicit Request(GTlsCertificate* server_certificate) : server(server_certificate) {
      window = glib::new_object<MirelWindow>(mirel_window_get_type());
      EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(view()); }));
      window->load_http_url(server.url(kHost));
    }
    ~Request() {
      gtk_widget_destroy(GTK_WIDGET(window.get()));
      drain();
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    WebKitWebView* view() const { return window->web_view(); }
    // What shows first: the chooser (returned) or the notice.
    CvDisplayUserCertificatesDialog* chooser_or_notice() const {
      run_until([&] {
        GtkDialog* chooser = window->certificate_chooser();
        return (chooser && gtk_widget_get_visible(GTK_WIDGET(chooser))) ||
               (window->smart_card_notice() && gtk_widget_get_visible(window->smart_card_notice()));
      });
      GtkDialog* chooser = window->certificate_chooser();
      return chooser && gtk_widget_get_visible(GTK_WIDGET(chooser))
                 ? reinterpret_cast<CvDisplayUserCertificatesDialog*>(chooser)
                 : nullptr;
    }
    // The notice's two texts once it is on screen; none when none came.
    std::optional<NoticeText> notice() const {
      if (!run_until(
              [&] { return window->smart_card_notice() && gtk_widget_get_visible(window->smart_card_notice()); }))
        return std::nullopt;
      glib::Unique<gchar> headline;
      glib::Unique<gchar> advice;
      g_object_get(window->smart_card_notice(), "text", headline.out(), "secondary-text", advice.out(), nullptr);
      return NoticeText{headline ? headline.get() : "", advice ? advice.get() : ""};
    }
    // Whether the view, done loading, shows the page titled `title`.
    bool shows(const char* title) const {
      return run_until([&] { return !webkit_web_view_is_loading(view()) && title_of(view()) == title; });
    }

    TlsTestServer server;
    glib::Ref<MirelWindow> window;
  };

  // Meets one answer of the card (below).
  void meet(const Answer& row);
  // Whether p11-kit's registry, where the TLS layer finds its modules, names the module for
  // SoftHSM2.
  static bool tls_layer_uses_module() {
    CK_FUNCTION_LIST** modules = p11_kit_modules_load(nullptr, 0);
    bool found = false;
    for (CK_FUNCTION_LIST** m = modules; m && *m; ++m) {
      std::unique_ptr<char, decltype(&free)> path(p11_kit_module_get_filename(*m), &free);
      found = found || (path && std::string(path.get()) == FAULTY_PKCS11_MODULE);
    }
    if (modules) p11_kit_modules_release(modules);
    return found;
  }

  static corvanes::testing::TempFolder* folder_;
};

corvanes::testing::TempFolder* FaultyCardTest::folder_ = nullptr;

// One answer of the card, as the user meets it: whether the chooser opens, whether the PIN dialog
// says that one try is left, the notice over the window, and what the page gets (signed in, or the
// client's page of a smart-card sign-in that did not complete, its server never reached with a
// certificate).
struct Answer {
  const char* name;
  // What the card answers when the request comes, and the PIN counter's tries left (none: all).
  const char* faults = "";
  std::optional<int> tries_left = std::nullopt;
  // What it answers once the chooser is open (none: the same) and the PIN then entered; no PIN:
  // no chooser opens.
  const char* faults_at_pin = nullptr;
  const char* pin = nullptr;
  bool final_try = false;
  std::optional<NoticeText> notice = std::nullopt;
  bool signs_in = false;
  // The PIN counter's tries left at the end (none: not looked at).
  std::optional<int> tries_left_after = std::nullopt;
};
constexpr const char* kRight = smartcard::testing::kPin;

void FaultyCardTest::meet(const Answer& row) {
  SCOPED_TRACE(row.name);
  answer(row.faults, row.tries_left);
  Request r(server_certificate_.get());
  CvDisplayUserCertificatesDialog* chooser = r.chooser_or_notice();
  if (!row.pin) {
    EXPECT_FALSE(chooser) << "a chooser opened";
  } else {
    ASSERT_TRUE(chooser) << "no chooser opened";
    if (row.faults_at_pin) answer(row.faults_at_pin, row.tries_left);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_APPLY);
    CvDisplayCertificatesPinDialog* pin = chooser->pin_dialog();
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->shows_final_try(), row.final_try);
    gtk_entry_set_text(pin->certificate_pin_entry(), row.pin);
    gtk_dialog_response(GTK_DIALOG(pin), GTK_RESPONSE_APPLY);
  }
  if (row.signs_in) {
    EXPECT_TRUE(r.shows("Card OK"));
    EXPECT_EQ(r.server.handshakes_passed(), 1);
    EXPECT_EQ(r.server.last_subject(), "CN=Card Holder");
    EXPECT_TRUE(r.window->is_smartcard_authentication());
    EXPECT_FALSE(r.window->smart_card_notice());
  } else {
    EXPECT_EQ(r.notice(), row.notice);
    EXPECT_TRUE(r.shows(kSmartCardErrorPage));
    EXPECT_EQ(r.server.handshakes_passed(), 0);
    EXPECT_FALSE(r.window->is_smartcard_authentication());
  }
  if (row.tries_left_after) {
    EXPECT_EQ(read_file(faults_file() + ".left"), std::to_string(*row.tries_left_after) + "\n");
  }
}

// The card's answers to the client's own calls.
TEST_F(FaultyCardTest, EachAnswerOfTheCardIsMetAsAUserMeetsIt) {
  const Answer rows[] = {
      {.name = "no fault", .pin = kRight, .signs_in = true},
      // Absent: only these answers are "no card".
      {.name = "token information: device removed", .faults = "C_GetTokenInfo CKR_DEVICE_REMOVED\n", .notice = kNoCard},
      {.name = "session: token not present", .faults = "C_OpenSession CKR_TOKEN_NOT_PRESENT\n", .notice = kNoCard},
      {.name = "slot list: device removed", .faults = "C_GetSlotList CKR_DEVICE_REMOVED\n", .notice = kNoCard},
      {.name = "removed before the PIN",
       .faults_at_pin = "C_GetTokenInfo CKR_DEVICE_REMOVED\n",
       .pin = kRight,
       .notice = kNoCard},
      // There, but not readable: never "no certificate".
      {.name = "token information: device error", .faults = "C_GetTokenInfo CKR_DEVICE_ERROR\n", .notice = kUnreadable},
      {.name = "session: device error", .faults = "C_OpenSession CKR_DEVICE_ERROR\n", .notice = kUnreadable},
      {.name = "certificate search: device error",
       .faults = "C_FindObjectsInit CKR_DEVICE_ERROR\n",
       .notice = kUnreadable},
      {.name = "certificate search: general error",
       .faults = "C_FindObjects CKR_GENERAL_ERROR\n",
       .notice = kUnreadable},
      // A card that counts wrong PINs, three tries.
      {.name = "three tries, a wrong PIN",
       .faults = "pin-tries 3\n",
       .pin = "999999",
       .notice = kRefused,
       .tries_left_after = 2},
      {.name = "two tries left, a wrong PIN",
       .faults = "pin-tries 3\n",
       .tries_left = 2,
       .pin = "999999",
       .notice = kRefusedFinalTry,
       .tries_left_after = 1},
      {.name = "final try, a wrong PIN locks",
       .faults = "pin-tries 3\n",
       .tries_left = 1,
       .pin = "999999",
       .final_try = true,
       .notice = kLocked,
       .tries_left_after = 0},
      {.name = "final try, the right PIN",
       .faults = "pin-tries 3\n",
       .tries_left = 1,
       .pin = kRight,
       .final_try = true,
       .signs_in = true,
       .tries_left_after = 3},
      {.name = "locked", .faults = "pin-tries 3\n", .tries_left = 0, .notice = kLocked, .tries_left_after = 0},
  };
  for (const Answer& row : rows) meet(row);
}

// The card's answers to the TLS layer's calls, where the client's own calls went well: the card, or
// its certificate, could not be read. The TLS layer finds its modules in p11-kit's registry, which
// the process points at the module through a user configuration; p11-kit reads none for root.
TEST_F(FaultyCardTest, EachAnswerOfTheCardToTheTlsLayerIsMetAsAUserMeetsIt) {
  if (!tls_layer_uses_module())
    GTEST_SKIP() << "p11-kit reads no user configuration here (running as root), so the TLS layer does not "
                    "load the tests' module in place of SoftHSM2";
  const Answer rows[] = {
      {.name = "the certificate cannot be read",
       .faults = "C_GetAttributeValue CKR_DEVICE_ERROR\n",
       .notice = kUnreadable},
      {.name = "flags unreadable at the PIN",
       .faults_at_pin = "C_GetTokenInfo CKR_DEVICE_ERROR\n",
       .pin = kRight,
       .notice = kUnreadable},
      {.name = "certificate search fails at the PIN",
       .faults_at_pin = "C_FindObjectsInit CKR_DEVICE_ERROR\n",
       .pin = kRight,
       .notice = kUnreadable},
      {.name = "session fails at the PIN",
       .faults_at_pin = "C_OpenSession CKR_DEVICE_ERROR\n",
       .pin = kRight,
       .notice = kUnreadable},
  };
  for (const Answer& row : rows) meet(row);
}

// A PIN shorter or longer than the card takes never reaches it: it spends no try of the card's
// counter, through the dialog (Save is not available) or past it (the card check refuses it).
TEST_F(FaultyCardTest, APinTheCardCannotTakeSpendsNoTry) {
  answer("pin-tries 3\npin-length 6 8\n", 1);
  Request r(server_certificate_.get());
  CvDisplayUserCertificatesDialog* chooser = r.chooser_or_notice();
  ASSERT_TRUE(chooser);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_APPLY);
  CvDisplayCertificatesPinDialog* pin = chooser->pin_dialog();
  ASSERT_TRUE(pin);
  GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(pin), GTK_RESPONSE_APPLY);
  ASSERT_TRUE(save);
  for (const char* text : {"", "12345", "123456789"}) {
    SCOPED_TRACE(text);
    gtk_entry_set_text(pin->certificate_pin_entry(), text);
    EXPECT_FALSE(gtk_widget_get_sensitive(save));
    gtk_dialog_response(GTK_DIALOG(pin), GTK_RESPONSE_APPLY);
    drain();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(pin)));
  }
  EXPECT_EQ(read_file(faults_file() + ".left"), "1\n");
  gtk_entry_set_text(pin->certificate_pin_entry(), smartcard::testing::kPin);
  EXPECT_TRUE(gtk_widget_get_sensitive(save));
  gtk_dialog_response(GTK_DIALOG(pin), GTK_RESPONSE_APPLY);
  EXPECT_TRUE(r.shows("Card OK"));
  EXPECT_EQ(read_file(faults_file() + ".left"), "3\n");
}

// A page that has answered (200, its head and the start of its body) and never ends: its body
// holds an image of `image_url`, a server that asks for the card's certificate.
class EndlessPageServer {
 public:
  explicit EndlessPageServer(std::string image_url) : state_(std::make_shared<State>()) {
    state_->image_url = std::move(image_url);
    service_ = glib::adopt_ref(g_socket_service_new());
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_.get()), nullptr, nullptr);
    g_signal_connect_data(
        service_.get(), "incoming", G_CALLBACK(on_incoming), new std::shared_ptr<State>(state_),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); }, GConnectFlags(0));
    g_socket_service_start(service_.get());
  }
  ~EndlessPageServer() {
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  }
  std::string url(const char* host) const { return "http://" + std::string(host) + ":" + std::to_string(port_) + "/"; }

 private:
  struct State {
    std::string image_url;
    // The connections, held open.
    std::vector<glib::Ref<GSocketConnection>> open;
  };
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto& state = *static_cast<std::shared_ptr<State>*>(data);
    state->open.push_back(glib::retain_ref(connection));
    // The request is not read: the answer goes out at once, and the connection stays open.
    std::string page = "<html><head><title>Endless</title></head><body><img src=\"" + state->image_url + "\"><!--" +
                       std::string(4096, ' ') + "-->";
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + page;
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), answer.data(), answer.size(),
                              nullptr, nullptr, nullptr);
    return TRUE;
  }

  std::shared_ptr<State> state_;
  glib::Ref<GSocketService> service_;
  guint16 port_ = 0;
};

// A request WebKit stops following before it gives it up still closes its dialogs when the load
// ends. WebKit completes the request it follows when a load fails; it cancels it only while the
// view's main resource has not answered, and otherwise marks it authenticated and forgets it, with
// no "cancelled" the window would hear: so it goes when the request comes before the start of its
// own load reaches the window (the old page's main resource has answered), and so it goes here, for
// an image of a page that has answered and is still loading.
TEST_F(FaultyCardTest, ARequestWebKitNoLongerFollowsClosesItsDialogsWhenTheLoadStops) {
  TlsTestServer card_server(server_certificate_.get());
  EndlessPageServer page(card_server.url(kHost));

  glib::Ref<MirelWindow> window = glib::new_object<MirelWindow>(mirel_window_get_type());
  WebKitWebView* view = window->web_view();
  ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(view); }));
  window->load_http_url(page.url("endless.client.localhost"));
  ASSERT_TRUE(run_until([&] {
    GtkDialog* chooser = window->certificate_chooser();
    return chooser && gtk_widget_get_visible(GTK_WIDGET(chooser));
  }));
  auto* chooser = reinterpret_cast<CvDisplayUserCertificatesDialog*>(window->certificate_chooser());
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_APPLY);
  CvDisplayCertificatesPinDialog* pin = chooser->pin_dialog();
  ASSERT_TRUE(pin);
  gtk_entry_set_text(pin->certificate_pin_entry(), smartcard::testing::kPin);
  // The page has answered: its title comes from the web process, the request from the network
  // process, each on its own road to the window.
  EXPECT_TRUE(run_until([&] { return title_of(view) == "Endless"; })) << "the page's title: " << title_of(view);
  EXPECT_TRUE(webkit_web_view_is_loading(view));

  webkit_web_view_stop_loading(view);
  EXPECT_TRUE(wait_for_log("WARN AUTHENTICATION SIGNAL CAUGHT connect_cancelled"));
  EXPECT_TRUE(run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(pin)); }));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(chooser)));
  EXPECT_STREQ(gtk_entry_get_text(pin->certificate_pin_entry()), "");
  EXPECT_EQ(card_server.handshakes_passed(), 0);
  gtk_widget_destroy(GTK_WIDGET(window.get()));
  drain();
}

}  // namespace
}  // namespace corvanes::window::faulty_card
