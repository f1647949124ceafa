// The viewer's settings schemas as GLib compiles and reads them: every schema and key with its
// type, the enumerations' nicks and numbers, the defaults that matter for safety, in the build
// tree, in an installed prefix and in the test-only set.

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_folder.hpp"
#include "viewer/src/config/grab_keyboard_mode.hpp"
#include "vyx/proxy.hpp"

namespace viewer {
namespace {

using corvanes::testing::file_text;
using corvanes::testing::TempFolder;
using ::testing::ElementsAreArray;

// Joined with a suffix from the tables it gives a full schema id: "proxy" becomes
// "com.ostrel.corvanesclient.vyx.proxy". The closing dot is part of it, so suffixes start without
// one.
const std::string kIdPrefix = "com.ostrel.corvanesclient.vyx.";

// One expected key. The type "enum" is a marker of this table and no GVariant type: GLib stores
// such keys as strings with a list of permitted nicks, and expect_table takes a separate branch
// for them. Each enum row needs an entry in viewer_enums() under the same schema and key.
struct KeyRow {
  const char* schema;  // the id's suffix
  const char* key;
  const char* type;  // GVariant type text, or "enum"
};

// Every key of the viewer, with the type its readers and writers use.
const KeyRow kKeys[] = {
    {"log", "rotate", "u"},
    {"log", "directory", "s"},
    {"log", "level", "s"},
    {"metrics", "reporters", "as"},
    {"metrics.carbon", "prefix", "s"},
    {"metrics.carbon", "server-address", "s"},
    {"metrics.carbon", "server-port", "q"},
    {"security", "ciphers", "s"},
    {"state.window", "state", "i"},
    {"state.window", "size", "(ii)"},
    {"state.connection", "transport", "enum"},
    {"state.connection", "web-port", "q"},
    {"state.connection", "quic-port", "q"},
    {"state.connection", "custom-channels", "as"},
    {"state.connection", "kqt-alpn-versions", "as"},
    {"state.connection", "resolution", "(uu)"},
    {"state.connection", "adaptive-resolution", "b"},
    {"state.connection", "enable-smartcard-redirection", "b"},
    {"state.connection", "accurate-audio-video-sync", "b"},
    {"state.connection", "selected-webcam", "s"},
    {"state.connection", "enable-high-pixel-density", "b"},
    {"state.connection", "enable-unreliable-input", "b"},
    {"state.connection", "enable-qu", "b"},
    {"state.connection", "enable-timezone-redirection", "b"},
    {"state.connection", "enable-printer-redirection", "b"},
    {"state.connection", "enable-high-color-accuracy", "b"},
    {"state.connection", "enable-metrics-in-toolbar", "b"},
    {"state.connection", "preserve-audio-video-status", "b"},
    {"state.connection", "microphone-enabled", "b"},
    {"state.connection", "webcam-enabled", "b"},
    {"state.connection", "quality", "enum"},
    {"display", "enabled-codecs", "as"},
    {"display", "lossless-colorspace", "s"},
    {"display", "enable-pixel-format-selection", "b"},
    {"display", "enable-vaapi", "b"},
    {"display", "enable-yuv444-decoding", "b"},
    {"display", "enable-hardware-decoder", "b"},
    {"audio", "frame-length", "u"},
    {"audio", "playback-channels", "u"},
    {"audio", "buffer-time", "u"},
    {"audio", "buffer-time-avsync", "u"},
    {"proxy", "type", "enum"},
    {"proxy", "hostname", "s"},
    {"proxy", "port", "q"},
    {"proxy", "require-password", "b"},
    {"proxy", "username", "s"},
    {"proxy", "password", "s"},
    {"extensions", "load-policy", "enum"},
    {"keyboard", "grab-keyboard-mode", "enum"},
    {"keyboard", "grab-all-keys", "b"},
    {"keyboard", "map-control-alt-end-to-sas", "b"},
    {"mouse", "enable-control-click-as-right-click", "b"},
    {"quality", "smooth-range", "(uu)"},
    {"quality", "sharp-range", "(uu)"},
    {"state.history-entry", "connect-history", "as"},
    {"state.history-entry", "username-history", "as"},
    {"state.latest-monitors", "layout", "s"},
    {"state.latest-monitors", "selection", "s"},
};

using Nicks = std::vector<std::pair<std::string, int>>;
using EnumTable = std::map<std::pair<std::string, std::string>, Nicks>;

// The enumerated keys: nicks in order with their numbers.
EnumTable viewer_enums() {
  // The order counts as well as the numbers, because expect_table compares the nicks as a
  // sequence.
  return {
      {{"state.connection", "transport"}, {{"auto", 0}, {"websocket", 1}, {"quic", 2}}},
      {{"state.connection", "quality"}, {{"smooth", 0}, {"sharp", 1}}},
      {{"proxy", "type"}, {{"none", 0}, {"system", 1}, {"socks5", 2}, {"http", 3}, {"https", 4}}},
      {{"extensions", "load-policy"}, {{"only-signed", 0}, {"all", 1}}},
      {{"keyboard", "grab-keyboard-mode"}, {{"by-setting", 0}, {"fullscreen", 1}, {"always", 2}}},
  };
}

// The test-only set: the same keys, ports of other types, one value more in every enumeration.
std::map<std::pair<std::string, std::string>, std::string> test_set_types() {
  // Holds just the keys that differ. expect_table looks here first and falls back to the type in
  // kKeys, so web-port is expected as "i" in the test-only set and as "q" elsewhere.
  return {{{"state.connection", "web-port"}, "i"},
          {{"state.connection", "quic-port"}, "u"},
          {{"metrics.carbon", "server-port"}, "u"},
          {{"proxy", "port"}, "i"}};
}

EnumTable test_set_enums() {
  // Starts from a copy of the viewer's table, so a nick added there is expected here too. Each
  // appended number follows the last one in use, for example 5 for the proxy type after "https"
  // with 4. The subscript creates an entry when the pair is not found, so the names must match the
  // viewer's table exactly.
  EnumTable enums = viewer_enums();
  enums[{"state.connection", "transport"}].push_back({"tcp", 3});
  enums[{"state.connection", "quality"}].push_back({"lossless", 2});
  enums[{"proxy", "type"}].push_back({"ftp", 5});
  enums[{"extensions", "load-policy"}].push_back({"none", 2});
  enums[{"keyboard", "grab-keyboard-mode"}].push_back({"never", 3});
  return enums;
}

std::string path_of(const std::string& suffix) {
  std::string path = "/com/ostrel/corvanesclient/vyx/" + suffix + "/";
  // Turns the dots of nested suffixes into path levels: "state.connection" gives
  // "/com/ostrel/corvanesclient/vyx/state/connection/". The fixed part holds no dots, so replacing
  // over the whole string touches the suffix alone.
  std::replace(path.begin(), path.end(), '.', '/');
  return path;
}

// Opens the compiled schemas of one folder. A failure is recorded here with GLib's message and an
// empty Unique comes back, so callers have to check the source before they use it.
corvanes::glib::Unique<GSettingsSchemaSource> source_from(const std::string& folder) {
  GError* error = nullptr;
  // The null parent keeps the source to this folder: schemas installed on the machine cannot stand
  // in for one that is absent here.
  GSettingsSchemaSource* source = g_settings_schema_source_new_from_directory(folder.c_str(), nullptr, TRUE, &error);
  EXPECT_NE(source, nullptr) << folder << ": " << (error ? error->message : "");
  if (error) g_error_free(error);
  return corvanes::glib::Unique<GSettingsSchemaSource>(source);
}

// Settings of one schema of `source` on a memory backend of their own.
corvanes::glib::Ref<GSettings> memory_settings(GSettingsSchemaSource* source, const std::string& suffix) {
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, (kIdPrefix + suffix).c_str(), FALSE);
  // An unknown suffix gives an empty Ref and no test failure, which leaves the check to the
  // caller.
  if (!schema) return {};
  // A fresh backend for each call means that writes stay in memory, never reach the user's stored
  // settings, and do not carry over to the next call's object.
  GSettingsBackend* backend = g_memory_settings_backend_new();
  // The null path makes GLib use the path written in the schema, which works only for schemas that
  // have a fixed one.
  GSettings* settings = g_settings_new_full(schema, backend, nullptr);
  // The settings object holds its own references to the backend and the schema, so the local ones
  // are dropped here and the returned Ref keeps everything alive.
  g_object_unref(backend);
  g_settings_schema_unref(schema);
  return corvanes::glib::adopt_ref(settings);
}

// Checks every schema, key, type and enumeration of `source` against the tables.
void expect_table(GSettingsSchemaSource* source,
                  const std::map<std::pair<std::string, std::string>, std::string>& types, const EnumTable& enums) {
  // A fatal assertion leaves only this function, and it requires the function to return void. The
  // calling test goes on with its next statement.
  ASSERT_NE(source, nullptr);
  std::map<std::string, std::vector<std::string>> keys_of;
  for (const KeyRow& row : kKeys) keys_of[row.schema].push_back(row.key);
  // Guards the table itself: a row with a misspelt schema would form a sixteenth group. Adding a
  // schema to kKeys on purpose means raising this number.
  ASSERT_EQ(keys_of.size(), 15u);

  // No schema of ours beyond the fifteen.
  gchar** non_relocatable = nullptr;
  // FALSE restricts the listing to this source without its parents, and the last null declines the
  // list of relocatable schemas.
  g_settings_schema_source_list_schemas(source, FALSE, &non_relocatable, nullptr);
  std::set<std::string> ids;
  for (gchar** id = non_relocatable; id && *id; ++id) ids.insert(*id);
  g_strfreev(non_relocatable);
  std::set<std::string> expected_ids;
  for (const auto& [suffix, keys] : keys_of) expected_ids.insert(kIdPrefix + suffix);
  // Comparing whole sets reports a missing schema and an additional one alike.
  EXPECT_EQ(ids, expected_ids);

  // The reference is not const because the expected keys are sorted in place further down.
  for (auto& [suffix, keys] : keys_of) {
    SCOPED_TRACE(suffix);
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, (kIdPrefix + suffix).c_str(), FALSE);
    ASSERT_NE(schema, nullptr);
    EXPECT_STREQ(g_settings_schema_get_path(schema), path_of(suffix).c_str());
    gchar** listed = g_settings_schema_list_keys(schema);
    // The names are copied into strings before the list that owns them is freed.
    std::vector<std::string> actual(listed, listed + g_strv_length(listed));
    g_strfreev(listed);
    // Both sides are sorted because the listing's order carries no meaning here. Duplicates still
    // count, so a key entered twice in kKeys fails the comparison.
    std::sort(actual.begin(), actual.end());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(actual, keys);
    g_settings_schema_unref(schema);
  }

  for (const KeyRow& row : kKeys) {
    SCOPED_TRACE(std::string(row.schema) + " " + row.key);
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, (kIdPrefix + row.schema).c_str(), FALSE);
    ASSERT_NE(schema, nullptr);
    GSettingsSchemaKey* key = g_settings_schema_get_key(schema, row.key);
    const auto type_override = types.find({row.schema, row.key});
    // An override wins over the row's own type. It also decides the branch below, since that tests
    // expected_type and not row.type.
    const std::string expected_type = type_override != types.end() ? type_override->second : row.type;
    GVariant* range = g_settings_schema_key_get_range(key);
    const char* range_kind = nullptr;
    GVariant* range_values = nullptr;
    // The range is a pair of a kind and a boxed value. The ampersand borrows the kind's text from
    // `range`, which must therefore live until the last use of range_kind, while the boxed value
    // comes back as a new reference that is released separately.
    g_variant_get(range, "(&sv)", &range_kind, &range_values);
    if (expected_type == "enum") {
      EXPECT_STREQ(g_variant_type_peek_string(g_settings_schema_key_get_value_type(key)), "s");
      EXPECT_STREQ(range_kind, "enum");
      // Throws if an enum row has no entry in the table, so kKeys and the enumeration tables have
      // to be extended together.
      const Nicks& nicks = enums.at({row.schema, row.key});
      std::vector<std::string> expected_nicks;
      for (const auto& [nick, value] : nicks) expected_nicks.push_back(nick);
      gsize count = 0;
      const gchar** listed = g_variant_get_strv(range_values, &count);
      std::vector<std::string> actual_nicks(listed, listed + count);
      // Only the array is freed: g_variant_get_strv leaves the strings in the ownership of
      // range_values, and g_strfreev here would free them wrongly.
      g_free(listed);
      EXPECT_EQ(actual_nicks, expected_nicks);
      // The numbers, as the readers see them.
      auto settings = memory_settings(source, row.schema);
      for (const auto& [nick, value] : nicks) {
        // Writing the nick and reading it back as a number checks the mapping from outside: after
        // "socks5" is stored for the proxy type, g_settings_get_enum must give 2.
        ASSERT_TRUE(g_settings_set_string(settings.get(), row.key, nick.c_str())) << nick;
        EXPECT_EQ(g_settings_get_enum(settings.get(), row.key), value) << nick;
      }
    } else {
      // GVariant type strings are not promised to end in a null character, so the length is passed
      // explicitly, for example 4 for "(ii)".
      const std::string actual_type(g_variant_type_peek_string(g_settings_schema_key_get_value_type(key)),
                                    g_variant_type_get_string_length(g_settings_schema_key_get_value_type(key)));
      EXPECT_EQ(actual_type, expected_type);
      // The kind "type" means that the key is limited by its type alone. A range or a list of
      // choices added to such a key in the schema would fail here.
      EXPECT_STREQ(range_kind, "type");
    }
    // Released last, after the final reads of the borrowed kind and nicks.
    g_variant_unref(range_values);
    g_variant_unref(range);
    g_settings_schema_key_unref(key);
    g_settings_schema_unref(schema);
  }
}

// Returns a key's default as printed text, so defaults of different types can be pinned in one
// table of strings. It reads the schema and not a settings object, so no stored value can affect
// the result.
std::string default_text(GSettingsSchemaSource* source, const std::string& suffix, const char* key) {
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, (kIdPrefix + suffix).c_str(), FALSE);
  // A text that no row expects, so a missing schema shows up as a readable mismatch.
  if (!schema) return "<no schema>";
  // GLib treats a request for a key that the schema lacks as a programming error and returns no
  // null for it, so the rows must name existing keys.
  GSettingsSchemaKey* schema_key = g_settings_schema_get_key(schema, key);
  GVariant* value = g_settings_schema_key_get_default_value(schema_key);
  // TRUE adds the type where the text alone is ambiguous: the carbon port prints as "uint16 2003"
  // and an empty string list as "@as []". Strings carry their quotes, which is why the expected
  // texts do too.
  gchar* printed = g_variant_print(value, TRUE);
  std::string text = printed;
  g_free(printed);
  g_variant_unref(value);
  g_settings_schema_key_unref(schema_key);
  g_settings_schema_unref(schema);
  return text;
}

// The defaults a first run depends on for safety: nothing sent anywhere, no proxy, no secret.
void expect_safe_defaults(GSettingsSchemaSource* source) {
  const struct {
    const char* schema;
    const char* key;
    const char* printed;
  } rows[] = {
      {"extensions", "load-policy", "'only-signed'"},
      {"proxy", "type", "'none'"},
      {"proxy", "hostname", "''"},
      {"proxy", "username", "''"},
      {"proxy", "password", "''"},
      {"proxy", "require-password", "false"},
      {"state.connection", "transport", "'auto'"},
      {"state.connection", "quality", "'smooth'"},
      {"log", "level", "'info'"},
      {"log", "directory", "''"},
      {"metrics", "reporters", "@as []"},
      {"metrics.carbon", "server-port", "uint16 2003"},
      {"state.latest-monitors", "layout", "''"},
      {"state.latest-monitors", "selection", "''"},
      {"state.history-entry", "connect-history", "@as []"},
      {"state.history-entry", "username-history", "@as []"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(default_text(source, row.schema, row.key), row.printed) << row.schema << " " << row.key;
  // The cipher text itself is not pinned, only that the default differs from an empty string.
  EXPECT_NE(default_text(source, "security", "ciphers"), "''");
}

TEST(SchemaTable, BuildTreeHasEveryKeyWithItsType) {
  auto source = source_from(VYX_VIEWER_SCHEMA_DIR);
  // The empty map means no overrides, so every type is taken from kKeys.
  expect_table(source.get(), {}, viewer_enums());
  expect_safe_defaults(source.get());
}

TEST(SchemaTable, QualityModeLivesInTheConnectionStateOnly) {
  auto source = source_from(VYX_VIEWER_SCHEMA_DIR);
  ASSERT_NE(source.get(), nullptr);
  // The schema named "quality" holds the two ranges, while the key named "quality", which selects
  // the mode, belongs to state.connection. Both halves are checked, so moving the key or keeping
  // it in both places fails.
  GSettingsSchema* quality =
      g_settings_schema_source_lookup(source.get(), "com.ostrel.corvanesclient.vyx.quality", FALSE);
  ASSERT_NE(quality, nullptr);
  EXPECT_FALSE(g_settings_schema_has_key(quality, "quality"));
  EXPECT_TRUE(g_settings_schema_has_key(quality, "smooth-range"));
  g_settings_schema_unref(quality);
  GSettingsSchema* state =
      g_settings_schema_source_lookup(source.get(), "com.ostrel.corvanesclient.vyx.state.connection", FALSE);
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(g_settings_schema_has_key(state, "quality"));
  g_settings_schema_unref(state);
}

TEST(SchemaTable, EveryProxyNickIsReadByTheParserAsItsOwnType) {
  auto source = source_from(VYX_VIEWER_SCHEMA_DIR);
  ASSERT_NE(source.get(), nullptr);
  auto settings = memory_settings(source.get(), "proxy");
  ASSERT_TRUE(settings);
  const EnumTable enums = viewer_enums();
  for (const auto& [nick, value] : enums.at({"proxy", "type"})) {
    ASSERT_TRUE(g_settings_set_string(settings.get(), "type", nick.c_str()));
    // Compares two independent readings of one nick: the parser's raw number and the number GLib
    // takes from the schema. For "http" both must be 3, so renumbering either side alone fails.
    EXPECT_EQ(vyx::Proxy::parse_proxy_type(nick).raw(), g_settings_get_enum(settings.get(), "type")) << nick;
    // Checked separately, so that a nick the parser does not know cannot pass through a raw number
    // that happens to agree.
    EXPECT_FALSE(vyx::Proxy::parse_proxy_type(nick).is_unknown()) << nick;
  }
}

// The code names the keyboard grab's modes: each nick reads as the mode of its name.
TEST(SchemaTable, EveryGrabKeyboardNickReadsAsTheModeOfItsName) {
  auto source = source_from(VYX_VIEWER_SCHEMA_DIR);
  ASSERT_NE(source.get(), nullptr);
  auto settings = memory_settings(source.get(), "keyboard");
  ASSERT_TRUE(settings);
  const std::map<std::string, config::GrabKeyboardMode> named = {{"by-setting", config::GrabKeyboardMode::BySetting},
                                                                 {"fullscreen", config::GrabKeyboardMode::Fullscreen},
                                                                 {"always", config::GrabKeyboardMode::Always}};
  const EnumTable enums = viewer_enums();
  const Nicks& nicks = enums.at({"keyboard", "grab-keyboard-mode"});
  // Equal sizes, together with the lookup of each nick below, make the match one to one: a nick
  // added to the table needs a mode here, and the reverse.
  ASSERT_EQ(nicks.size(), named.size());
  for (const auto& [nick, value] : nicks) {
    ASSERT_TRUE(named.count(nick)) << nick;
    ASSERT_TRUE(g_settings_set_string(settings.get(), "grab-keyboard-mode", nick.c_str()));
    // Goes through the program's own reader on a settings object, so the reader and the schema's
    // numbers are tested together.
    EXPECT_EQ(config::grab_keyboard_mode(settings.get()), named.at(nick)) << nick;
  }
}

TEST(SchemaTable, TestSetKeepsTheKeysWithOtherPortTypesAndOneMoreValue) {
  auto source = source_from(VYX_VIEWER_TEST_SCHEMA_DIR);
  // The same check as for the viewer's set, with the overrides and longer enumerations. The
  // schemas and key names must therefore stay identical in both sets.
  expect_table(source.get(), test_set_types(), test_set_enums());
  // The extra proxy nick is one the parser does not know.
  EXPECT_TRUE(vyx::Proxy::parse_proxy_type("ftp").is_unknown());
}

TEST(SchemaTable, BothProgramsCompileIntoOneFolder) {
  auto source = source_from(VYX_ALL_SCHEMA_DIR);
  ASSERT_NE(source.get(), nullptr);
  // The first and last ids both end in "proxy" but belong to different programs, so finding both
  // shows that neither displaces the other.
  for (const char* id : {"com.ostrel.corvanesclient.proxy", "com.ostrel.corvanesclient.vyx.state.connection",
                         "com.ostrel.corvanesclient.vyx.proxy"}) {
    GSettingsSchema* schema = g_settings_schema_source_lookup(source.get(), id, FALSE);
    // Not fatal, so the remaining ids are still tried after a miss, which is why the release below
    // is guarded.
    EXPECT_NE(schema, nullptr) << id;
    if (schema) g_settings_schema_unref(schema);
  }
}

// `cmake --install` of the schemas' component into a temporary prefix: the viewer's schema file,
// compiled there, and nothing of the test-only set.
TEST(SchemaTable, InstalledPrefixHasEveryKeyWithItsType) {
  TempFolder prefix;
  // The component limits the install to the schemas, and the prefix sends them to the temporary
  // folder instead of the configured place. The closing null ends the vector for the spawn call.
  const char* argv[] = {CORVANES_CMAKE_COMMAND, "--install", CORVANES_BINARY_DIR,   "--component",
                        "vyx_viewer_schemas",   "--prefix",  prefix.path().c_str(), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // Success here means only that the command could be started. Whether it did its work is told by
  // the status, checked below. No PATH search is requested, so the command must be given as a
  // path.
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                           &status, &error))
      << error->message;
  // Both streams are joined and copied before the buffers are freed, so later failures can show
  // what the install printed.
  const std::string output = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;

  const std::string folder = prefix / "share/glib-2.0/schemas";
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  ASSERT_NE(dir, nullptr) << output;
  std::set<std::string> files;
  while (const char* name = g_dir_read_name(dir)) files.insert(name);
  g_dir_close(dir);
  // An exact set, so a schema file from the test-only set or a missing compiled file fails alike.
  // The directory's own order does not matter.
  EXPECT_EQ(files, (std::set<std::string>{"com.ostrel.corvanesclient.vyx.gschema.xml", "gschemas.compiled"}));
  // Compares the installed file with the one in the source tree character for character, so the
  // install must not rewrite it.
  EXPECT_EQ(file_text(folder + "/com.ostrel.corvanesclient.vyx.gschema.xml"),
            file_text(std::string(CORVANES_SOURCE_DIR) + "/viewer/data/com.ostrel.corvanesclient.vyx.gschema.xml"));

  // Reads the gschemas.compiled made in the prefix, so the full set of checks runs on the
  // installed result and not on the build tree.
  auto source = source_from(folder);
  expect_table(source.get(), {}, viewer_enums());
  expect_safe_defaults(source.get());
}

}  // namespace
}  // namespace viewer
