/*
 * Checks how ConnectionConfig turns stored settings and a command-line proxy into the proxy and
 * streaming transport the client uses. The fixture opens its own GSettings objects on the same
 * schemas, so a value written through them reaches the configuration through the shared settings
 * backend. Since that backend outlives a test, the fixture resets the keys after each one. The
 * remaining tests cover the schemas themselves and the shared ownership of the boxed record.
 */
#include "client/src/config/connection_config.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/src/config/settings_schemas.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/private_environment.hpp"

namespace corvanes::config {
namespace {

using protocol::ProxyKind;
using protocol::ProxySetting;
using protocol::StreamingTransport;

class ConnectionConfigTest : public ::testing::Test {
 protected:
  // Has to come before the first use of GSettings, which picks its default schema source once per
  // process. Running per suite rather than per test, it precedes any SetUp.
  static void SetUpTestSuite() { corvanes::testing::use_private_environment(CORVANES_CLIENT_SCHEMA_DIR); }
  void SetUp() override {
    proxy_ = glib::open_settings(settings::kProxySchema);
    streaming_ = glib::open_settings(settings::kStreamingSchema);
  }
  void TearDown() override {
    // Without the reset a stored value would leak into the next test; the schema test, for one,
    // expects the proxy type to be at its default of 1.
    for (const char* key : {settings::kProxyType, settings::kProxyAddress, settings::kProxyPort})
      g_settings_reset(proxy_.get(), key);
    for (const char* key : {settings::kStreamingType, settings::kUseProxyForTcp})
      g_settings_reset(streaming_.get(), key);
  }
  // type is the enumeration's number: 0 none, 1 system, 2 custom. The port needs an explicit
  // 16-bit variant to match the key's type "q"; the new variant is floating and the settings call
  // takes it over.
  void store_proxy(gint type, const char* address, guint16 port) {
    g_settings_set_enum(proxy_.get(), settings::kProxyType, type);
    g_settings_set_string(proxy_.get(), settings::kProxyAddress, address);
    g_settings_set_value(proxy_.get(), settings::kProxyPort, g_variant_new_uint16(port));
  }

  glib::Ref<GSettings> proxy_;
  glib::Ref<GSettings> streaming_;
};

TEST_F(ConnectionConfigTest, SchemasHaveTheKeysTheClientReadsWithTheirTypes) {
  // The type is a GVariant type string. Enumerated keys appear as "s" because GSettings stores the
  // nick, not the number.
  struct Key {
    const char* schema;
    const char* key;
    const char* type;
  };
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  for (const Key& k : {Key{settings::kProxySchema, settings::kProxyType, "s"},
                       Key{settings::kProxySchema, settings::kProxyAddress, "s"},
                       Key{settings::kProxySchema, settings::kProxyPort, "q"},
                       Key{settings::kStreamingSchema, settings::kStreamingType, "s"},
                       Key{settings::kStreamingSchema, settings::kUseProxyForTcp, "b"},
                       Key{settings::kRegistrationDetailsSchema, settings::kRegistrationCode, "s"},
                       Key{settings::kRegistrationDetailsSchema, settings::kWebClientUrl, "s"},
                       Key{settings::kRegistrationDetailsSchema, settings::kRegionEndpoint, "s"},
                       Key{settings::kRegistrationDetailsSchema, settings::kMetricEndpoint, "s"},
                       Key{settings::kRegistrationDetailsSchema, settings::kMetricEndpointIpv6DualStack, "s"}}) {
    SCOPED_TRACE(std::string(k.schema) + " " + k.key);
    // FALSE keeps the lookup out of parent sources, so a schema found just there does not count.
    // The two assertions that follow guard the key lookup, which aborts the process on an unknown
    // key.
    glib::Unique<GSettingsSchema> schema(g_settings_schema_source_lookup(source, k.schema, FALSE));
    ASSERT_TRUE(schema);
    ASSERT_TRUE(g_settings_schema_has_key(schema.get(), k.key));
    glib::Unique<GSettingsSchemaKey> key(g_settings_schema_get_key(schema.get(), k.key));
    EXPECT_STREQ(g_variant_type_peek_string(g_settings_schema_key_get_value_type(key.get())), k.type);
  }
  // The enumerations' nicks and values.
  EXPECT_EQ(g_settings_get_enum(proxy_.get(), settings::kProxyType), 1);  // default: the desktop's settings
  for (auto [nick, value] :
       std::initializer_list<std::pair<const char*, int>>{{"none", 0}, {"system", 1}, {"custom", 2}}) {
    ASSERT_TRUE(g_settings_set_string(proxy_.get(), settings::kProxyType, nick));
    EXPECT_EQ(g_settings_get_enum(proxy_.get(), settings::kProxyType), value) << nick;
  }
  for (auto [nick, value] :
       std::initializer_list<std::pair<const char*, int>>{{"auto", 0}, {"websocket", 1}, {"other", 2}}) {
    ASSERT_TRUE(g_settings_set_string(streaming_.get(), settings::kStreamingType, nick));
    EXPECT_EQ(g_settings_get_enum(streaming_.get(), settings::kStreamingType), value) << nick;
  }
}

struct ProxyCase {
  gint type;
  const char* address;
  guint16 port;
  ProxySetting expected;
};

// Deriving from the fixture gives every row its own SetUp and TearDown, so rows do not see each
// other's values.
class ResolveProxyTable : public ConnectionConfigTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ResolveProxyTable, FollowsTheStoredSettings) {
  const ProxyCase& c = GetParam();
  store_proxy(c.type, c.address, c.port);
  auto config = ConnectionConfig::create();
  EXPECT_EQ(config->resolve_proxy(), c.expected);
}

// A custom proxy keeps its port even when that is 0. Custom with an empty address falls back to
// System and drops the stored 8080, giving port 0. Types 0 and 1 ignore the stored address and
// port altogether.
INSTANTIATE_TEST_SUITE_P(Stored, ResolveProxyTable,
                         ::testing::Values(ProxyCase{2, "127.0.0.1", 8080, {"127.0.0.1", 8080, ProxyKind::Http}},
                                           ProxyCase{2, "proxy.example", 0, {"proxy.example", 0, ProxyKind::Http}},
                                           ProxyCase{2, "", 8080, {std::nullopt, 0, ProxyKind::System}},
                                           ProxyCase{0, "127.0.0.1", 8080, {std::nullopt, 0, ProxyKind::None}},
                                           ProxyCase{1, "127.0.0.1", 8080, {std::nullopt, 0, ProxyKind::System}}));

TEST_F(ConnectionConfigTest, AnswersFromTheLiveSettingsAtEveryCall) {
  // One object answers all the questions below, so a value cached at creation or at the first call
  // would show up as a stale answer.
  auto config = ConnectionConfig::create();
  store_proxy(0, "", 0);
  EXPECT_EQ(config->resolve_proxy().kind, ProxyKind::None);
  // Another holder of the schema (a dialog, say) saves a custom proxy.
  store_proxy(2, "10.1.2.3", 3128);
  EXPECT_EQ(config->resolve_proxy(), (ProxySetting{"10.1.2.3", 3128, ProxyKind::Http}));

  EXPECT_EQ(config->streaming_transport(), StreamingTransport::Auto);
  g_settings_set_enum(streaming_.get(), settings::kStreamingType, 1);
  EXPECT_EQ(config->streaming_transport(), StreamingTransport::WebSocket);
  g_settings_set_enum(streaming_.get(), settings::kStreamingType, 2);
  EXPECT_EQ(config->streaming_transport(), StreamingTransport::Other);
}

// The dictionary takes over a floating value, so callers need not release it. A null value leaves
// the "proxy" key out, as when the option was not given.
glib::Unique<GVariantDict> options_with_proxy(GVariant* value) {
  glib::Unique<GVariantDict> options(g_variant_dict_new(nullptr));
  if (value) g_variant_dict_insert_value(options.get(), "proxy", value);
  return options;
}

TEST_F(ConnectionConfigTest, ACommandLineProxyOverridesTheSettingsWhenItParses) {
  // With None stored, an Http answer can come from nothing but the command line, and None proves
  // that the settings were used.
  store_proxy(0, "", 0);
  // The temporary dictionary lives until the end of this statement, long enough for from_options
  // to read it.
  auto given = ConnectionConfig::from_options(options_with_proxy(g_variant_new_string("http://10.0.0.1:3128")).get());
  EXPECT_EQ(given->resolve_proxy(), (ProxySetting{"10.0.0.1", 3128, ProxyKind::Http}));

  // Three ways to have no usable proxy: text that does not parse, a value of the wrong type and no
  // value at all. Each variant is consumed in its own round of the loop.
  for (GVariant* ignored :
       {g_variant_new_string("ftp://[bad"), g_variant_new_int32(3), static_cast<GVariant*>(nullptr)}) {
    auto config = ConnectionConfig::from_options(options_with_proxy(ignored).get());
    EXPECT_FALSE(config->proxy_override);
    EXPECT_EQ(config->resolve_proxy().kind, ProxyKind::None);
  }
}

TEST_F(ConnectionConfigTest, BoxedCopiesShareOneRecordAndTheLastReleasesTheSettingsOnce) {
  int released = 0;
  // A weak reference calls this when its object is disposed of, so the counter rises by one for
  // each of the two settings objects.
  auto count = [](gpointer counter, GObject*) { ++*static_cast<int*>(counter); };
  {
    auto config = ConnectionConfig::create();
    g_object_weak_ref(G_OBJECT(config->proxy_settings.get()), count, &released);
    g_object_weak_ref(G_OBJECT(config->streaming_settings.get()), count, &released);

    GValue first = G_VALUE_INIT;
    g_value_init(&first, connection_config_get_type());
    // Setting and copying the value both go through the boxed copy function, so the record now has
    // three holders: config, first and second.
    g_value_set_boxed(&first, config.get());
    GValue second = G_VALUE_INIT;
    g_value_init(&second, connection_config_get_type());
    g_value_copy(&first, &second);
    EXPECT_EQ(g_value_get_boxed(&second), config.get());

    config.reset();
    g_value_unset(&first);
    EXPECT_EQ(released, 0);
    // Writing through the last holder shows that the record is still alive and usable after the
    // other two have let go.
    static_cast<ConnectionConfig*>(g_value_get_boxed(&second))->proxy_override =
        ProxySetting{std::nullopt, 0, ProxyKind::System};
    g_value_unset(&second);
  }
  EXPECT_EQ(released, 2);
}

}  // namespace
}  // namespace corvanes::config
