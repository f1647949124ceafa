// The proxy password in the desktop keyring, on a private session bus: moved out of the
// settings once (and not again by a second process), carried by the getter's proxy; without a
// Secret Service the settings value stays and serves the run; none and system touch nothing.
//
// Run by run_with_keyring.sh, which sets VYX_TEST_KEYRING to "present" (an unlocked keyring
// in a temporary HOME) or "absent" (a bus that starts no service on demand).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/subprocess.hpp"
#include "viewer/src/config/proxy_password_store.hpp"
#include "viewer/tests/config/config_fixture.hpp"
#include "viewer/tests/config/config_log.hpp"
#include "viewer/tests/support/silent_secret_service.hpp"
#include "vyx-standin/control.h"

namespace viewer::config::testing {
namespace {

std::string keyring_mode() {
  const char* mode = g_getenv("VYX_TEST_KEYRING");
  return mode ? mode : "";
}

const SecretSchema kLookupSchema = {"com.ostrel.corvanesclient.vyx.ProxyPassword",
                                    SECRET_SCHEMA_NONE,
                                    {{"proxy-type", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                     {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                    0,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr};

// The paths of the schema's items in the keyring, asked of the Secret Service over the bus
// directly (test side only, blocking).
std::vector<std::string> keyring_items() {
  GError* error = nullptr;
  corvanes::glib::Ref<GDBusConnection> bus =
      corvanes::glib::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  corvanes::glib::Unique<GError> no_bus(error);
  EXPECT_TRUE(bus) << no_bus->message;
  if (!bus) return {};
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", kLookupSchema.name);
  corvanes::glib::Unique<GVariant> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
      g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error));
  corvanes::glib::Unique<GError> failure(error);
  EXPECT_TRUE(reply) << failure->message;
  std::vector<std::string> paths;
  if (!reply) return paths;
  for (int i = 0; i < 2; ++i) {
    corvanes::glib::Unique<GVariant> list(g_variant_get_child_value(reply.get(), i));
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    const char* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path)) paths.emplace_back(path);
  }
  return paths;
}

void configure_proxy(GSettings* proxy, int type, const char* user, const char* password, bool require = true) {
  g_settings_set_enum(proxy, "type", type);
  g_settings_set_string(proxy, "hostname", "proxy.example");
  g_settings_set_value(proxy, "port", g_variant_new_uint16(3128));
  g_settings_set_boolean(proxy, "require-password", require);
  g_settings_set_string(proxy, "username", user);
  g_settings_set_string(proxy, "password", password);
  g_settings_sync();
}

std::string password_key(GSettings* proxy) {
  corvanes::glib::Unique<gchar> value(g_settings_get_string(proxy, "password"));
  return value.get();
}

bool load_and_wait(ProxyPasswordStore& store, GSettings* proxy) {
  bool done = false;
  store.load(proxy, [&] { done = true; });
  return corvanes::testing::run_until([&] { return done; });
}

// Removes the keyring's item of the proxy the settings describe (with a keyring), so that the
// tests after this one count from where they started.
void remove_item(ProxyPasswordStore& store, GSettings* proxy) {
  if (keyring_mode() != "present") return;
  std::optional<KeyringOutcome> removed;
  store.save(proxy_identity_from_settings(proxy), "", [&](const KeyringOutcome& outcome) { removed = outcome; });
  ASSERT_TRUE(corvanes::testing::run_until([&] { return removed.has_value(); }));
  EXPECT_TRUE(removed->ok());
}

class KeyringTest : public corvanes::testing::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    ProxyPasswordStore::instance().forget();
  }
  void TearDown() override {
    ProxyPasswordStore::instance().forget();
    StandinTest::TearDown();
  }
  ConfigLog log_;
};

TEST_F(KeyringTest, TheOldPasswordMovesOnceAndTheGetterCarriesIt) {
  if (keyring_mode() != "present") GTEST_SKIP() << "needs the unlocked keyring of run_with_keyring.sh present";
  ASSERT_STREQ(g_getenv("GSETTINGS_BACKEND"), "keyfile");
  ConnectionConfig config;
  configure_proxy(config.proxy_settings(), 3, "pu", "OLDPROXYPW9");
  auto& store = ProxyPasswordStore::instance();
  ASSERT_TRUE(load_and_wait(store, config.proxy_settings()));
  EXPECT_EQ(store.pending(), 0u);
  EXPECT_EQ(password_key(config.proxy_settings()), "");
  auto proxy = config.proxy();
  EXPECT_TRUE(vyx_standin_proxy_has_password(proxy.raw(), "OLDPROXYPW9"));
  EXPECT_EQ(keyring_items().size(), 1u);

  // A second process with the same settings file and keyring finds the key empty and the
  // password in the keyring; it moves nothing and adds no item.
  auto launcher = corvanes::testing::subprocess_launcher(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_NONE),
                                                         {{"VYX_TEST_SECOND_PROCESS", "1"}});
  GError* error = nullptr;
  corvanes::glib::Unique<gchar> self(g_file_read_link("/proc/self/exe", nullptr));
  ASSERT_TRUE(self);
  auto child = corvanes::glib::Ref<GSubprocess>::adopt(g_subprocess_launcher_spawn(
      launcher.get(), &error, self.get(), "--gtest_filter=KeyringTest.ASecondProcessFindsThePassword", nullptr));
  ASSERT_TRUE(child) << error->message;
  bool exited = false;
  g_subprocess_wait_async(
      child.get(), nullptr, [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &exited);
  ASSERT_TRUE(corvanes::testing::run_until([&] { return exited; }, std::chrono::seconds(60)));
  EXPECT_TRUE(g_subprocess_get_if_exited(child.get()));
  EXPECT_EQ(g_subprocess_get_exit_status(child.get()), 0);
  EXPECT_EQ(keyring_items().size(), 1u);
  g_settings_sync();
  EXPECT_EQ(password_key(config.proxy_settings()), "");
  for (const auto& line : log_.everything()) EXPECT_EQ(line.find("OLDPROXYPW9"), std::string::npos) << line;
}

TEST_F(KeyringTest, ASecondProcessFindsThePassword) {
  if (!g_getenv("VYX_TEST_SECOND_PROCESS")) GTEST_SKIP() << "runs only as the second process of the move test";
  ConnectionConfig config;
  EXPECT_EQ(password_key(config.proxy_settings()), "");
  auto& store = ProxyPasswordStore::instance();
  ASSERT_TRUE(load_and_wait(store, config.proxy_settings()));
  EXPECT_TRUE(vyx_standin_proxy_has_password(config.proxy().raw(), "OLDPROXYPW9"));
  EXPECT_EQ(password_key(config.proxy_settings()), "");
  for (const auto& line : log_.everything()) EXPECT_EQ(line.find("OLDPROXYPW9"), std::string::npos) << line;
}

TEST_F(KeyringTest, APasswordTypedLaterIsStoredAndFound) {
  if (keyring_mode() != "present") GTEST_SKIP() << "needs the unlocked keyring of run_with_keyring.sh present";
  auto& store = ProxyPasswordStore::instance();
  ProxyIdentity identity{vyx::ProxyType::Socksv5, "socks.example", 1080, "su"};
  std::optional<KeyringOutcome> saved;
  store.save(identity, "TYPEDPW5", [&](const KeyringOutcome& outcome) { saved = outcome; });
  ASSERT_TRUE(corvanes::testing::run_until([&] { return saved.has_value(); }));
  EXPECT_TRUE(saved->ok());
  store.forget();
  ConnectionConfig config;
  configure_proxy(config.proxy_settings(), 2, "su", "");
  g_settings_set_string(config.proxy_settings(), "hostname", "socks.example");
  g_settings_set_value(config.proxy_settings(), "port", g_variant_new_uint16(1080));
  ASSERT_TRUE(load_and_wait(store, config.proxy_settings()));
  EXPECT_TRUE(vyx_standin_proxy_has_password(config.proxy().raw(), "TYPEDPW5"));
  // Another port is another item.
  g_settings_set_value(config.proxy_settings(), "port", g_variant_new_uint16(1081));
  EXPECT_TRUE(vyx_standin_proxy_has_password(config.proxy().raw(), nullptr));
  // Clearing removes it.
  saved.reset();
  store.save(identity, "", [&](const KeyringOutcome& outcome) { saved = outcome; });
  ASSERT_TRUE(corvanes::testing::run_until([&] { return saved.has_value(); }));
  store.forget();
  g_settings_set_value(config.proxy_settings(), "port", g_variant_new_uint16(1080));
  ASSERT_TRUE(load_and_wait(store, config.proxy_settings()));
  EXPECT_TRUE(vyx_standin_proxy_has_password(config.proxy().raw(), nullptr));
}

TEST_F(KeyringTest, WithoutASecretServiceTheKeyStaysAndServesTheRun) {
  if (keyring_mode() != "absent")
    GTEST_SKIP() << "needs the bus without a Secret Service of run_with_keyring.sh absent";
  ConnectionConfig config;
  configure_proxy(config.proxy_settings(), 4, "hu", "KEPTPW3");
  auto& store = ProxyPasswordStore::instance();
  log_.take();
  ASSERT_TRUE(load_and_wait(store, config.proxy_settings()));
  EXPECT_EQ(password_key(config.proxy_settings()), "KEPTPW3");
  EXPECT_TRUE(vyx_standin_proxy_has_password(config.proxy().raw(), "KEPTPW3"));
  bool warned = false;
  for (const auto& line : log_.take()) {
    if (line.starts_with("WARNING The proxy password could not be moved into the keyring (")) warned = true;
  }
  for (const auto& line : log_.everything()) EXPECT_EQ(line.find("KEPTPW3"), std::string::npos) << line;
  EXPECT_TRUE(warned);
}

// "Proxy server requiring password" unticked: the proxy handed to the SDK carries neither the
// stored user name nor the password held for it, whichever proxy it is; ticked again, both go.
TEST_F(KeyringTest, WithoutTheTickNoCredentialsGoOut) {
  if (keyring_mode().empty()) GTEST_SKIP() << "runs under run_with_keyring.sh";
  auto& store = ProxyPasswordStore::instance();
  for (int type : {2, 3, 4}) {
    SCOPED_TRACE(type);
    ConnectionConfig config;
    // Held for the run either way: moved into the keyring, or kept from the settings without one.
    configure_proxy(config.proxy_settings(), type, "tu", "TICKPW7");
    ASSERT_TRUE(load_and_wait(store, config.proxy_settings()));
    struct Row {
      bool require;
      const char* user;
      const char* password;
    };
    for (const Row& row : {Row{true, "tu", "TICKPW7"}, Row{false, nullptr, nullptr}, Row{true, "tu", "TICKPW7"}}) {
      SCOPED_TRACE(row.require);
      g_settings_set_boolean(config.proxy_settings(), "require-password", row.require);
      auto proxy = config.proxy();
      corvanes::glib::Unique<char> user(vyx_standin_proxy_dup_username(proxy.raw()));
      EXPECT_STREQ(user.get(), row.user);
      EXPECT_TRUE(vyx_standin_proxy_has_password(proxy.raw(), row.password));
      // The proxy itself is still used.
      corvanes::glib::Unique<char> host(vyx_standin_proxy_dup_host(proxy.raw()));
      EXPECT_STREQ(host.get(), "proxy.example");
      EXPECT_EQ(vyx_standin_proxy_get_port(proxy.raw()), 3128);
    }
    remove_item(store, config.proxy_settings());
    store.forget();
  }
  for (const auto& line : log_.everything()) EXPECT_EQ(line.find("TICKPW7"), std::string::npos) << line;
}

// A proxy that asks for no password is not looked up in the keyring (no unlock prompt for a
// password that is not sent); an old settings value still leaves the settings.
TEST_F(KeyringTest, AProxyWithoutTheTickIsNotLookedUp) {
  if (keyring_mode().empty()) GTEST_SKIP() << "runs under run_with_keyring.sh";
  ConnectionConfig config;
  auto& store = ProxyPasswordStore::instance();
  const std::size_t items_before = keyring_mode() == "present" ? keyring_items().size() : 0;
  configure_proxy(config.proxy_settings(), 3, "nu", "", false);
  bool done = false;
  store.load(config.proxy_settings(), [&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_EQ(store.pending(), 0u);
  configure_proxy(config.proxy_settings(), 3, "nu", "NOTICKPW2", false);
  ASSERT_TRUE(load_and_wait(store, config.proxy_settings()));
  if (keyring_mode() == "present") {
    EXPECT_EQ(password_key(config.proxy_settings()), "");
    EXPECT_EQ(keyring_items().size(), items_before + 1);
  } else {
    EXPECT_EQ(password_key(config.proxy_settings()), "NOTICKPW2");
  }
  EXPECT_TRUE(vyx_standin_proxy_has_password(config.proxy().raw(), nullptr));
  g_settings_set_boolean(config.proxy_settings(), "require-password", TRUE);
  EXPECT_TRUE(vyx_standin_proxy_has_password(config.proxy().raw(), "NOTICKPW2"));
  remove_item(store, config.proxy_settings());
}

TEST_F(KeyringTest, NoneSystemAndNoUserTouchNoKeyring) {
  if (keyring_mode().empty()) GTEST_SKIP() << "runs under run_with_keyring.sh";
  ConnectionConfig config;
  auto& store = ProxyPasswordStore::instance();
  const std::size_t items_before = keyring_mode() == "present" ? keyring_items().size() : 0;
  struct Row {
    int type;
    const char* user;
  };
  for (Row row : {Row{0, "u"}, Row{1, "u"}, Row{3, ""}, Row{2, ""}}) {
    SCOPED_TRACE(row.type);
    configure_proxy(config.proxy_settings(), row.type, row.user, "UNTOUCHEDPW");
    bool done = false;
    store.load(config.proxy_settings(), [&] { done = true; });
    // Over at once: nothing was asked of the keyring.
    EXPECT_TRUE(done);
    EXPECT_EQ(store.pending(), 0u);
    EXPECT_EQ(password_key(config.proxy_settings()), "UNTOUCHEDPW");
    EXPECT_TRUE(vyx_standin_proxy_has_password(config.proxy().raw(), nullptr));
  }
  if (keyring_mode() == "present") {
    EXPECT_EQ(keyring_items().size(), items_before);
  }
}

}  // namespace
}  // namespace viewer::config::testing

namespace viewer::config::testing {
namespace {

TEST_F(KeyringTest, AServiceThatNeverAnswersIsGivenUpOnAtTheTimeLimit) {
  if (keyring_mode() != "absent")
    GTEST_SKIP() << "needs the bus without a Secret Service of run_with_keyring.sh absent";
  SilentSecretService silent;
  ASSERT_TRUE(silent.owned());
  auto& store = ProxyPasswordStore::instance();
  const auto limit = store.time_limit();
  store.set_time_limit(std::chrono::milliseconds(300));
  ConnectionConfig config;
  configure_proxy(config.proxy_settings(), 3, "su", "SILENTPW1");
  log_.take();
  bool done = false;
  store.load(config.proxy_settings(), [&] { done = true; });
  // The load does not block: the call returns with the operation pending, and the main loop
  // runs on until the limit cancels it.
  EXPECT_FALSE(done);
  EXPECT_EQ(store.pending(), 1u);
  EXPECT_TRUE(corvanes::testing::run_until([&] { return done; }));
  EXPECT_GE(silent.calls(), 1u);
  EXPECT_EQ(store.pending(), 0u);
  EXPECT_EQ(password_key(config.proxy_settings()), "SILENTPW1");
  EXPECT_TRUE(vyx_standin_proxy_has_password(config.proxy().raw(), "SILENTPW1"));
  bool warned = false;
  for (const auto& line : log_.take()) {
    EXPECT_EQ(line.find("SILENTPW1"), std::string::npos) << line;
    if (line.starts_with("WARNING The proxy password could not be moved into the keyring (")) warned = true;
  }
  EXPECT_TRUE(warned);
  store.set_time_limit(limit);
  // libsecret keeps its service connection for the process; let it go with the silent service.
  secret_service_disconnect();
}

}  // namespace
}  // namespace viewer::config::testing
