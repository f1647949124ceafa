// The connection-settings dialog and the desktop keyring, on a private session bus with the
// keyfile settings backend (run_with_keyring.sh "present": an unlocked keyring; "absent": no
// Secret Service at all). The proxy password is shown from the keyring, stored there by "_Apply"
// and never kept in the settings; without a Secret Service it lives for the run only.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/config/proxy_password_store.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/dialogs/vyx_connection_settings_dialog.hpp"
#include "viewer/tests/dialogs/session_dialog_test.hpp"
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
      bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, &error));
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
    return GTK_ENTRY(gtk_widget_get_template_child(GTK_WIDGET(dialog_.get()), vyx_connection_settings_dialog_get_type(),
                                                   name));
  }
  std::string password_entry() const { return gtk_entry_get_text(entry("proxy_password_entry")); }
  void apply_and_wait() {
    gtk_dialog_response(GTK_DIALOG(dialog_.get()), GTK_RESPONSE_APPLY);
    ASSERT_TRUE(run_until([] { return config::ProxyPasswordStore::instance().pending() == 0; }));
    g_settings_sync();
  }
  std::string password_key() const { return glib::string_setting(proxy_.get(), "password"); }
  void expect_no_secret_in_log(const char* secret) {
    for (const auto& line : log().everything()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }

  glib::Ref<GSettings> proxy_;
  glib::Ref<VyxConnectionSettingsDialog> dialog_;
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
    EXPECT_FALSE(config::ProxyPasswordStore::instance().password_for(config::proxy_identity_from_settings(proxy_.get())));
  }
  g_settings_set_string(proxy_.get(), "hostname", "other.test");
  open();
  ASSERT_TRUE(run_until([&] { return password_entry() == "NEWPW23"; }));

  // A system proxy removes the item.
  gtk_combo_box_set_active(GTK_COMBO_BOX(gtk_widget_get_template_child(
                               GTK_WIDGET(dialog_.get()), vyx_connection_settings_dialog_get_type(), "proxy_combo_box_text")),
                           1);
  apply_and_wait();
  EXPECT_TRUE(keyring_items().empty());
  expect_no_secret_in_log("OLDPW17");
  expect_no_secret_in_log("NEWPW23");
}

TEST_F(ConnectionSettingsKeyring, WithoutASecretServiceThePasswordLivesForTheRun) {
  if (keyring_mode() != "absent") GTEST_SKIP() << "needs the bus without a Secret Service of run_with_keyring.sh absent";
  store_proxy(4, "tls.test", 3128, "hu", "");
  open();
  log().take();
  gtk_entry_set_text(entry("proxy_password_entry"), "RUNPW41");
  apply_and_wait();
  EXPECT_EQ(password_key(), "");
  bool warned = false;
  for (const auto& record : log().take("VYX:viewer"))
    if (record.level == G_LOG_LEVEL_WARNING &&
        record.message.starts_with("The proxy password could not be stored in the keyring"))
      warned = true;
  EXPECT_TRUE(warned);
  {
    config::ConnectionConfig config;
    EXPECT_TRUE(vyx_standin_proxy_has_password(config.proxy().raw(), "RUNPW41"));
  }
  // A dialog opened later in the run shows it.
  open();
  ASSERT_TRUE(run_until([&] { return password_entry() == "RUNPW41"; }));
  expect_no_secret_in_log("RUNPW41");
}

}  // namespace
}  // namespace viewer::dialogs
