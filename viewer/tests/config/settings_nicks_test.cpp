// The settings-to-widget mappings of "transport" and the proxy "type": direct calls with every
// kind of value, and the real read-only binding of a combo box's "active" index, with the
// viewer's schemas and with the test-only set whose enumerations know one value more.

#include "viewer/src/config/settings_nicks.hpp"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "common/glib/ref.hpp"
#include "tests/support/display_required.hpp"
#include "tests/support/main_loop.hpp"
#include "vyx/enums.hpp"
#include "vyx/proxy.hpp"

namespace viewer::config {
namespace {

using corvanes::testing::drain;

using Mapper = gboolean (*)(GValue*, GVariant*, gpointer);

// What a mapper gives for `variant` (consumed) into a value of `type`: the number, or none.
std::optional<int> map(Mapper mapper, GVariant* variant, GType type = G_TYPE_INT) {
  g_variant_ref_sink(variant);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, type);
  std::optional<int> result;
  if (mapper(&value, variant, nullptr)) {
    if (G_VALUE_HOLDS_INT(&value))
      result = g_value_get_int(&value);
    else if (G_VALUE_HOLDS_ENUM(&value))
      result = g_value_get_enum(&value);
    else if (G_VALUE_HOLDS_UINT(&value))
      result = static_cast<int>(g_value_get_uint(&value));
    else
      result = -1000;  // filled a value it should have refused
  }
  g_value_unset(&value);
  g_variant_unref(variant);
  return result;
}

struct NickRow {
  const char* text;
  std::optional<int> expected;
};

TEST(SettingsNicks, TransportTakesExactlyTheThreeNicks) {
  const NickRow rows[] = {
      {"auto", 0},
      {"websocket", 1},
      {"quic", 2},
      {"Auto", std::nullopt},
      {"QUIC", std::nullopt},
      {"", std::nullopt},
      {"quic ", std::nullopt},
      {" auto", std::nullopt},
      {"tcp", std::nullopt},
      {"2", std::nullopt},
  };
  for (const NickRow& row : rows) {
    EXPECT_EQ(map(transport_selection_from_settings_nick, g_variant_new_string(row.text)), row.expected)
        << '"' << row.text << '"';
  }
  // The numbers are the SDK's own.
  EXPECT_EQ(map(transport_selection_from_settings_nick, g_variant_new_string("websocket")),
            vyx::TransportSelection(vyx::TransportSelection::Websocket).raw());
}

TEST(SettingsNicks, ProxyTypeGivesTheParsersAnswerForEveryText) {
  const NickRow rows[] = {
      {"none", 0},
      {"system", 1},
      {"socks5", 2},
      {"http", 3},
      {"https", 4},
      // Unknown texts give the parser's raw answer, not none.
      {"ftp", vyx::Proxy::parse_proxy_type("ftp").raw()},
      {"", vyx::Proxy::parse_proxy_type("").raw()},
      {"http://proxy:3128", vyx::Proxy::parse_proxy_type("http://proxy:3128").raw()},
  };
  for (const NickRow& row : rows) {
    EXPECT_EQ(map(proxy_type_from_settings_nick, g_variant_new_string(row.text)), row.expected)
        << '"' << row.text << '"';
  }
  EXPECT_TRUE(vyx::Proxy::parse_proxy_type("ftp").is_unknown());
}

TEST(SettingsNicks, AValueThatIsNotATextGivesNone) {
  for (Mapper mapper : {transport_selection_from_settings_nick, proxy_type_from_settings_nick}) {
    EXPECT_EQ(map(mapper, g_variant_new_int32(1)), std::nullopt);
    EXPECT_EQ(map(mapper, g_variant_new_uint16(2)), std::nullopt);
    EXPECT_EQ(map(mapper, g_variant_new_object_path("/auto")), std::nullopt);
    const char* const texts[] = {"auto", "http", nullptr};
    EXPECT_EQ(map(mapper, g_variant_new_strv(texts, -1)), std::nullopt);
    EXPECT_EQ(map(mapper, g_variant_new_variant(g_variant_new_string("auto"))), std::nullopt);
  }
}

TEST(SettingsNicks, FillsIntegerAndEnumerationPropertiesAndRefusesOthers) {
  EXPECT_EQ(map(transport_selection_from_settings_nick, g_variant_new_string("quic"), vyx::TransportSelection::gtype()),
            2);
  EXPECT_EQ(map(proxy_type_from_settings_nick, g_variant_new_string("https"), G_TYPE_UINT), 4);
  // A negative raw answer does not fit an unsigned property.
  EXPECT_EQ(map(proxy_type_from_settings_nick, g_variant_new_string("ftp"), G_TYPE_UINT), std::nullopt);
  EXPECT_EQ(map(transport_selection_from_settings_nick, g_variant_new_string("auto"), G_TYPE_STRING), std::nullopt);
  EXPECT_EQ(map(proxy_type_from_settings_nick, g_variant_new_string("http"), G_TYPE_BOOLEAN), std::nullopt);
}

// --- the real binding ---------------------------------------------------------------------------

corvanes::glib::Ref<GSettings> memory_settings(const char* folder, const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_new_from_directory(folder, nullptr, TRUE, nullptr);
  if (!source) return {};
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, FALSE);
  g_settings_schema_source_unref(source);
  if (!schema) return {};
  GSettingsBackend* backend = g_memory_settings_backend_new();
  GSettings* settings = g_settings_new_full(schema, backend, nullptr);
  g_object_unref(backend);
  g_settings_schema_unref(schema);
  return corvanes::glib::adopt_ref(settings);
}

class ComboBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    CORVANES_REQUIRE_DISPLAY();
    combo_ = GTK_COMBO_BOX(g_object_ref_sink(gtk_combo_box_text_new()));
    for (const char* item : {"a", "b", "c", "d", "e"}) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo_), item);
  }
  void TearDown() override {
    if (combo_) {
      gtk_widget_destroy(GTK_WIDGET(combo_));
      g_object_unref(combo_);
    }
    drain();
  }

  void bind(GSettings* settings, const char* key, Mapper mapper) {
    g_settings_bind_with_mapping(settings, key, combo_, "active", G_SETTINGS_BIND_GET, mapper, nullptr, nullptr,
                                 nullptr);
  }
  // Stores `nick` and lets the change reach the binding.
  int set_and_read(GSettings* settings, const char* key, const char* nick) {
    EXPECT_TRUE(g_settings_set_string(settings, key, nick)) << nick;
    drain();
    return gtk_combo_box_get_active(combo_);
  }

  GtkComboBox* combo_ = nullptr;
};

TEST_F(ComboBinding, TransportNickSelectsItsIndexAndAnUnknownOneTheDefaults) {
  auto settings = memory_settings(VYX_VIEWER_SCHEMA_DIR, "com.ostrel.corvanesclient.vyx.state.connection");
  ASSERT_TRUE(settings);
  bind(settings.get(), "transport", transport_selection_from_settings_nick);
  EXPECT_EQ(gtk_combo_box_get_active(combo_), 0);  // the default, "auto"
  EXPECT_EQ(set_and_read(settings.get(), "transport", "quic"), 2);
  EXPECT_EQ(set_and_read(settings.get(), "transport", "websocket"), 1);
  // Writing back is the dialog's own business: the binding never does.
  gtk_combo_box_set_active(combo_, 2);
  drain();
  EXPECT_EQ(g_settings_get_enum(settings.get(), "transport"), 1);

  auto test_settings = memory_settings(VYX_VIEWER_TEST_SCHEMA_DIR, "com.ostrel.corvanesclient.vyx.state.connection");
  ASSERT_TRUE(test_settings);
  GtkComboBox* first = combo_;
  g_settings_unbind(combo_, "active");
  bind(test_settings.get(), "transport", transport_selection_from_settings_nick);
  EXPECT_EQ(set_and_read(test_settings.get(), "transport", "quic"), 2);
  // The mapping refuses "tcp"; GSettings' binding then maps the key's default instead ("auto").
  EXPECT_EQ(set_and_read(test_settings.get(), "transport", "tcp"), 0);
  EXPECT_EQ(combo_, first);
}

TEST_F(ComboBinding, ProxyNickSelectsItsIndexAndAnUnknownOneGivesTheRawAnswer) {
  auto settings = memory_settings(VYX_VIEWER_SCHEMA_DIR, "com.ostrel.corvanesclient.vyx.proxy");
  ASSERT_TRUE(settings);
  bind(settings.get(), "type", proxy_type_from_settings_nick);
  EXPECT_EQ(gtk_combo_box_get_active(combo_), 0);  // the default, "none"
  EXPECT_EQ(set_and_read(settings.get(), "type", "https"), 4);
  EXPECT_EQ(set_and_read(settings.get(), "type", "socks5"), 2);
  g_settings_unbind(combo_, "active");

  auto test_settings = memory_settings(VYX_VIEWER_TEST_SCHEMA_DIR, "com.ostrel.corvanesclient.vyx.proxy");
  ASSERT_TRUE(test_settings);
  bind(test_settings.get(), "type", proxy_type_from_settings_nick);
  EXPECT_EQ(set_and_read(test_settings.get(), "type", "http"), 3);
  // The parser's raw answer for a text it does not know is -1, which a combo box takes as no
  // selection.
  ASSERT_EQ(vyx::Proxy::parse_proxy_type("ftp").raw(), -1);
  EXPECT_EQ(set_and_read(test_settings.get(), "type", "ftp"), -1);
}

}  // namespace
}  // namespace viewer::config
