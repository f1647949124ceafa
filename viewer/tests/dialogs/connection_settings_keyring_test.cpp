// The connection-settings dialog and the desktop keyring, on a private session bus with the
// keyfile settings backend (run_with_keyring.sh "present": an unlocked keyring; "absent": no
// Secret Service at all). The proxy password is shown from the keyring, stored there by "_Apply"
// and never kept in the settings; a keyring that does not take it keeps the dialog open with the
// reason, and the old password stays.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsecret/secret.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/config/proxy_password_store.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/dialogs/vyx_connection_settings_dialog.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "viewer/tests/support/silent_secret_service.hpp"
#include "vyx-standin/control.h"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::run_until;

std::string keyring_mode() {
  const char* mode = g_getenv("VYX_TEST_KEYRING");
  return mode ? mode : "";
}

// The proxy-password items in the keyring, asked of the Secret Service directly.
std::vector<std::string> keyring_items() {
  GError* error = nullptr;
  auto bus = glib::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  glib::Unique<GError> no_bus(error);
  EXPECT_TRUE(bus) << (no_bus ? no_bus->message : "");
  if (!bus) return {};
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", "com.ostrel.corvanesclient.vyx.ProxyPassword");
  glib::Unique<GVariant> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
      g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error));
  glib::Unique<GError> failure(error);
  EXPECT_TRUE(reply) << (failure ? failure->message : "");
  std::vector<std::string> paths;
  if (!reply) return paths;
  for (int i = 0; i < 2; ++i) {
    glib::Unique<GVariant> list(g_variant_get_child_value(reply.get(), i));
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    const char* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path)) paths.emplace_back(path);
  }
  return paths;
}

// A Secret Service that answers every call with an error of `words`, on a connection of its own
// to the session bus: a keyring that refuses in its own words. It owns "org.freedesktop.secrets"
// while it lives (owned() says whether it got the name).
class RefusingSecretService {
 public:
  explicit RefusingSecretService(std::string words) : words_(std::move(words)) {
    GError* error = nullptr;
    glib::Unique<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    glib::Unique<GError> no_address(error);
    if (!address) return;
    connection_ = glib::Ref<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    glib::Unique<GError> no_connection(error);
    if (!connection_) return;
    filter_ = g_dbus_connection_add_filter(connection_.get(), on_message, this, nullptr);
    glib::Unique<GVariant> reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error));
    glib::Unique<GError> refused(error);
    guint32 result = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &result);
    owned_ = result == 1;
  }
  RefusingSecretService(const RefusingSecretService&) = delete;
  RefusingSecretService& operator=(const RefusingSecretService&) = delete;
  ~RefusingSecretService() {
    if (!connection_) return;
    g_dbus_connection_remove_filter(connection_.get(), filter_);
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }
  bool owned() const { return owned_; }

 private:
  // Runs on GDBus's worker thread: every method call to the service gets the error.
  static GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                                  gpointer data) {
    auto* self = static_cast<RefusingSecretService*>(data);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_sender(message), "org.freedesktop.DBus") == 0)
      return message;
    glib::Ref<GDBusMessage> reply = glib::Ref<GDBusMessage>::adopt(
        g_dbus_message_new_method_error_literal(message, "org.freedesktop.DBus.Error.Failed", self->words_.c_str()));
    g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(message);
    return nullptr;
  }

  std::string words_;
  glib::Ref<GDBusConnection> connection_;
  guint filter_ = 0;
  bool owned_ = false;
};

class ConnectionSettingsKeyring : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    if (keyring_mode().empty()) GTEST_SKIP() << "runs under run_with_keyring.sh";
    SessionDialogTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_STREQ(g_getenv("GSETTINGS_BACKEND"), "keyfile");
    config::ProxyPasswordStore::instance().forget();
    proxy_ = glib::open_settings(config::kProxySchema);
  }
  void TearDown() override {
    if (dialog_) gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
    dialog_ = nullptr;
    if (auto dialog = form_dialog_.lock()) gtk_widget_destroy(dialog.get());
    EXPECT_TRUE(run_until([] { return config::ProxyPasswordStore::instance().pending() == 0; }));
    config::ProxyPasswordStore::instance().forget();
    if (!keyring_mode().empty()) SessionDialogTest::TearDown();
  }

  void store_proxy(int type, const char* host, unsigned port, const char* user, const char* password) {
    g_settings_set_enum(proxy_.get(), "type", type);
    g_settings_set_string(proxy_.get(), "hostname", host);
    g_settings_set_value(proxy_.get(), "port", g_variant_new_uint16(static_cast<guint16>(port)));
    g_settings_set_boolean(proxy_.get(), "require-password", TRUE);
    g_settings_set_string(proxy_.get(), "username", user);
    g_settings_set_string(proxy_.get(), "password", password);
    g_settings_sync();
  }
  void open() {
    if (dialog_) gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
    dialog_ = VyxConnectionSettingsDialog::create();
  }
  GtkEntry* entry(const char* name) const {
    return GTK_ENTRY(
        gtk_widget_get_template_child(GTK_WIDGET(dialog_.get()), vyx_connection_settings_dialog_get_type(), name));
  }
  std::string password_entry() const { return gtk_entry_get_text(entry("proxy_password_entry")); }
  void apply_and_wait() {
    gtk_dialog_response(GTK_DIALOG(dialog_.get()), GTK_RESPONSE_APPLY);
    ASSERT_TRUE(run_until([] { return config::ProxyPasswordStore::instance().pending() == 0; }));
    g_settings_sync();
  }
  std::string password_key() const { return glib::string_setting(proxy_.get(), "password"); }
  std::string string_key(const char* key) const { return glib::string_setting(proxy_.get(), key); }
  void expect_no_secret_in_log(const char* secret) {
    for (const auto& line : log().everything()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }

  // The dialog as a user meets it: opened by the connection form's settings button, whose task
  // closes it on its answer.
  GtkWidget* open_from_the_form() {
    if (!window_) {
      window_ = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
      form_ = glib::new_object<connection::VyxConnectionForm>(connection::vyx_connection_form_get_type());
      gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(form_.get()));
      gtk_widget_show(window_);
    }
    auto* button = gtk_widget_get_template_child(GTK_WIDGET(form_.get()), connection::vyx_connection_form_get_type(),
                                                 "connection_settings_button");
    EXPECT_NE(button, nullptr);
    if (!button) return nullptr;
    gtk_button_clicked(GTK_BUTTON(button));
    GtkWidget* dialog = nullptr;
    EXPECT_TRUE(run_until([&] { return (dialog = open_toplevel(vyx_connection_settings_dialog_get_type())); }));
    form_dialog_.reset(dialog);
    // The form's task waits for the answer by now.
    corvanes::testing::drain();
    return dialog;
  }
  bool form_dialog_open() const { return bool(form_dialog_.lock()); }
  GtkWidget* form_child(const char* name) const {
    auto dialog = form_dialog_.lock();
    return dialog ? GTK_WIDGET(
                        gtk_widget_get_template_child(dialog.get(), vyx_connection_settings_dialog_get_type(), name))
                  : nullptr;
  }
  std::string form_entry_text(const char* name) const {
    GtkWidget* entry = form_child(name);
    return entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
  }
  GtkWidget* form_button(int response) const {
    auto dialog = form_dialog_.lock();
    return dialog ? gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog.get()), response) : nullptr;
  }
  bool warned_not_stored() {
    bool warned = false;
    for (const auto& record : log().take("VYX:viewer"))
      if (record.level == G_LOG_LEVEL_WARNING &&
          record.message.starts_with("The proxy password could not be stored in the keyring"))
        warned = true;
    return warned;
  }

  glib::Ref<GSettings> proxy_;
  glib::Ref<VyxConnectionSettingsDialog> dialog_;
  GtkWidget* window_ = nullptr;
  glib::Ref<connection::VyxConnectionForm> form_;
  glib::WeakRef<GtkWidget> form_dialog_;
  // The proxy host stored when the form's dialog went (it may go after a failed test's body).
  std::string host_at_close_;
};

TEST_F(ConnectionSettingsKeyring, AnOldPasswordIsMovedShownAndKeptOutOfTheSettings) {
  if (keyring_mode() != "present") GTEST_SKIP() << "needs the unlocked keyring of run_with_keyring.sh present";
  store_proxy(3, "proxy.test", 8080, "u", "OLDPW17");
  open();
  ASSERT_TRUE(run_until([&] { return password_entry() == "OLDPW17"; }));
  EXPECT_EQ(password_key(), "");
  EXPECT_EQ(keyring_items().size(), 1u);

  // Apply with a new password: the keyring holds it, the settings do not, a reopened dialog
  // shows it from the keyring and a fresh configuration hands it to the SDK's proxy.
  gtk_entry_set_text(entry("proxy_password_entry"), "NEWPW23");
  apply_and_wait();
  EXPECT_EQ(password_key(), "");
  EXPECT_EQ(keyring_items().size(), 1u);
  config::ProxyPasswordStore::instance().forget();
  open();
  ASSERT_TRUE(run_until([&] { return password_entry() == "NEWPW23"; }));
  {
    config::ConnectionConfig config;
    EXPECT_TRUE(vyx_standin_proxy_has_password(config.proxy().raw(), "NEWPW23"));
  }

  // Another host is another identity: the item of the old one goes.
  gtk_entry_set_text(entry("proxy_host_entry"), "other.test");
  apply_and_wait();
  EXPECT_EQ(keyring_items().size(), 1u);
  config::ProxyPasswordStore::instance().forget();
  g_settings_set_string(proxy_.get(), "hostname", "proxy.test");
  {
    bool done = false;
    config::ProxyPasswordStore::instance().load(proxy_.get(), [&] { done = true; });
    ASSERT_TRUE(run_until([&] { return done; }));
    EXPECT_FALSE(
        config::ProxyPasswordStore::instance().password_for(config::proxy_identity_from_settings(proxy_.get())));
  }
  g_settings_set_string(proxy_.get(), "hostname", "other.test");
  open();
  ASSERT_TRUE(run_until([&] { return password_entry() == "NEWPW23"; }));

  // A system proxy removes the item.
  gtk_combo_box_set_active(
      GTK_COMBO_BOX(gtk_widget_get_template_child(GTK_WIDGET(dialog_.get()), vyx_connection_settings_dialog_get_type(),
                                                  "proxy_combo_box_text")),
      1);
  apply_and_wait();
  EXPECT_TRUE(keyring_items().empty());
  expect_no_secret_in_log("OLDPW17");
  expect_no_secret_in_log("NEWPW23");
}

// A keyring that does not take a typed password (a keyring daemon without a keyring to store
// into, none on the bus, one that never answers, or one that refuses in its own words): "_Apply"
// leaves the dialog open with the reason shown in it and writes nothing, so the old password stays
// where it was (here the settings value the keyring could not take either) and is still the one
// the proxy gets; "_Cancel" then closes it as usual. The keyring's own words end their sentence
// with a full stop unless they end one already.
TEST_F(ConnectionSettingsKeyring, AStoreThatFailsKeepsTheDialogOpenAndTheOldPassword) {
  if (keyring_mode() == "present")
    GTEST_SKIP() << "needs a keyring that cannot store (run_with_keyring.sh empty, absent)";
  auto& store = config::ProxyPasswordStore::instance();
  const auto limit = store.time_limit();
  struct Way {
    const char* mode;
    const char* name;
    bool silent_service;
    // The words of a Secret Service that refuses in its own words, or nullptr.
    const char* refusal;
    // The reason shown.
    const char* reason;
  };
  const Way ways[] = {
      {"empty", "a keyring daemon without a keyring", false, nullptr,
       "the keyring answered: Object does not exist at path \u201c/org/freedesktop/secrets/collection/login\u201d."},
      {"absent", "no Secret Service", false, nullptr, "no keyring service is running."},
      {"absent", "a Secret Service that never answers", true, nullptr, "the keyring did not answer in time."},
      {"absent", "words without an end", false, "The collection is locked",
       "the keyring answered: The collection is locked."},
      {"absent", "words with a full stop", false, "The collection is locked.",
       "the keyring answered: The collection is locked."},
      {"absent", "words with an exclamation mark", false, "Locked!", "the keyring answered: Locked!"},
      {"absent", "words with a question mark", false, "Locked?", "the keyring answered: Locked?"},
      {"absent", "a full stop inside the words", false, "Version 1.2", "the keyring answered: Version 1.2."},
  };
  for (const Way& way : ways) {
    if (keyring_mode() != way.mode) continue;
    SCOPED_TRACE(way.name);
    std::optional<config::testing::SilentSecretService> silent;
    if (way.silent_service) {
      silent.emplace();
      ASSERT_TRUE(silent->owned());
      store.set_time_limit(std::chrono::milliseconds(500));
    }
    std::optional<RefusingSecretService> refusing;
    if (way.refusal) {
      refusing.emplace(way.refusal);
      ASSERT_TRUE(refusing->owned());
    }
    store.forget();
    store_proxy(4, "tls.test", 3128, "hu", "OLDPW58");
    ASSERT_TRUE(open_from_the_form());
    ASSERT_TRUE(run_until([&] { return form_entry_text("proxy_password_entry") == "OLDPW58"; }));
    EXPECT_FALSE(gtk_widget_get_visible(form_child("keyring_error_bar")));
    gtk_entry_set_text(GTK_ENTRY(form_child("proxy_password_entry")), "RUNPW41");
    gtk_entry_set_text(GTK_ENTRY(form_child("proxy_host_entry")), "other.test");
    log().take();
    gtk_button_clicked(GTK_BUTTON(form_button(GTK_RESPONSE_APPLY)));
    ASSERT_TRUE(run_until([&] { return store.pending() == 0; }));
    corvanes::testing::drain();

    ASSERT_TRUE(form_dialog_open()) << "the dialog closed as if the password were saved";
    EXPECT_TRUE(gtk_widget_get_visible(form_child("keyring_error_bar")));
    const std::string shown = gtk_label_get_text(GTK_LABEL(form_child("keyring_error_label")));
    EXPECT_EQ(shown, std::string("The proxy password could not be saved in the keyring: ") + way.reason +
                         "\nNothing was changed; the previous password is kept.");
    EXPECT_TRUE(gtk_widget_get_sensitive(form_button(GTK_RESPONSE_APPLY)));
    // What the user typed is still there to try again.
    EXPECT_EQ(form_entry_text("proxy_password_entry"), "RUNPW41");
    EXPECT_EQ(form_entry_text("proxy_host_entry"), "other.test");
    EXPECT_TRUE(warned_not_stored());
    g_settings_sync();
    EXPECT_EQ(string_key("hostname"), "tls.test");
    EXPECT_EQ(password_key(), "OLDPW58");
    {
      config::ConnectionConfig config;
      EXPECT_TRUE(vyx_standin_proxy_has_password(config.proxy().raw(), "OLDPW58"));
    }

    gtk_button_clicked(GTK_BUTTON(form_button(GTK_RESPONSE_CANCEL)));
    EXPECT_TRUE(run_until([&] { return !form_dialog_open(); }));
    EXPECT_EQ(string_key("hostname"), "tls.test");
    EXPECT_EQ(password_key(), "OLDPW58");
    expect_no_secret_in_log("OLDPW58");
    expect_no_secret_in_log("RUNPW41");
    store.set_time_limit(limit);
    if (silent || refusing) secret_service_disconnect();
  }
}

// Where the keyring cannot take an old password it stays in the settings: an "_Apply" that
// changes other things (and leaves the password as shown) closes the dialog and keeps it for the
// next start.
TEST_F(ConnectionSettingsKeyring, AnApplyThatLeavesThePasswordKeepsTheOneTheKeyringCouldNotTake) {
  if (keyring_mode() == "present")
    GTEST_SKIP() << "needs a keyring that cannot store (run_with_keyring.sh empty, absent)";
  store_proxy(3, "proxy.test", 8080, "u", "KEPTPW66");
  ASSERT_TRUE(open_from_the_form());
  ASSERT_TRUE(run_until([&] { return form_entry_text("proxy_password_entry") == "KEPTPW66"; }));
  gtk_combo_box_set_active(GTK_COMBO_BOX(form_child("transport_combo_box_text")), 1);
  gtk_button_clicked(GTK_BUTTON(form_button(GTK_RESPONSE_APPLY)));
  EXPECT_TRUE(run_until([&] { return !form_dialog_open(); }));
  EXPECT_EQ(config::ProxyPasswordStore::instance().pending(), 0u);
  g_settings_sync();
  auto connection = glib::open_settings(config::kStateConnectionSchema);
  EXPECT_EQ(glib::string_setting(connection.get(), "transport"), "websocket");
  EXPECT_EQ(password_key(), "KEPTPW66");
  config::ProxyPasswordStore::instance().forget();
  {
    config::ConnectionConfig config;
    bool done = false;
    config::ProxyPasswordStore::instance().load(config.proxy_settings(), [&] { done = true; });
    ASSERT_TRUE(run_until([&] { return done; }));
    EXPECT_TRUE(vyx_standin_proxy_has_password(config.proxy().raw(), "KEPTPW66"));
  }
  expect_no_secret_in_log("KEPTPW66");
}

// With a keyring, the same road saves: the form's dialog closes once the keyring holds the new
// password, with the settings written by then.
TEST_F(ConnectionSettingsKeyring, AStoredPasswordClosesTheDialogWithEverythingWritten) {
  if (keyring_mode() != "present") GTEST_SKIP() << "needs the unlocked keyring of run_with_keyring.sh present";
  store_proxy(2, "socks.test", 1080, "su", "");
  ASSERT_TRUE(open_from_the_form());
  gtk_entry_set_text(GTK_ENTRY(form_child("proxy_password_entry")), "SAVEDPW12");
  g_signal_connect(form_dialog_.lock().get(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer out) {
                     auto settings = glib::open_settings(config::kProxySchema);
                     *static_cast<std::string*>(out) = glib::string_setting(settings.get(), "hostname");
                   }),
                   &host_at_close_);
  gtk_entry_set_text(GTK_ENTRY(form_child("proxy_host_entry")), "saved.test");
  gtk_button_clicked(GTK_BUTTON(form_button(GTK_RESPONSE_APPLY)));
  ASSERT_TRUE(run_until([&] { return !form_dialog_open(); }));
  EXPECT_TRUE(run_until([] { return config::ProxyPasswordStore::instance().pending() == 0; }));
  EXPECT_EQ(host_at_close_, "saved.test");
  EXPECT_EQ(password_key(), "");
  config::ProxyPasswordStore::instance().forget();
  {
    config::ConnectionConfig config;
    bool done = false;
    config::ProxyPasswordStore::instance().load(config.proxy_settings(), [&] { done = true; });
    ASSERT_TRUE(run_until([&] { return done; }));
    EXPECT_TRUE(vyx_standin_proxy_has_password(config.proxy().raw(), "SAVEDPW12"));
  }
  // The item goes again, for the tests after this one.
  open();
  ASSERT_TRUE(run_until([&] { return password_entry() == "SAVEDPW12"; }));
  gtk_entry_set_text(entry("proxy_password_entry"), "");
  apply_and_wait();
  EXPECT_TRUE(keyring_items().empty());
  expect_no_secret_in_log("SAVEDPW12");
}

}  // namespace
}  // namespace viewer::dialogs
