#pragma once

// What the configuration tests share: settings put back to their defaults, a command line run
// through a plain GApplication with the viewer's option table, small files.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/files.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/standin.hpp"
#include "tests/support/temp_folder.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/config/option_table.hpp"
#include "viewer/tests/support/command_line_words.hpp"

namespace viewer::config::testing {

using corvanes::testing::file_text;

inline constexpr const char* kConfigSchemas[] = {kStateConnectionSchema, kProxySchema, kDisplaySchema, kAudioSchema,
                                                 kExtensionsSchema};

// Every key of the five schemas back to its default.
inline void reset_settings() {
  for (const char* id : kConfigSchemas) {
    auto settings = corvanes::glib::open_settings(id);
    GSettingsSchema* schema = nullptr;
    g_object_get(settings.get(), "settings-schema", &schema, nullptr);
    corvanes::glib::Unique<gchar*> keys(g_settings_schema_list_keys(schema));
    for (gchar** key = keys.get(); *key; ++key) g_settings_reset(settings.get(), *key);
    g_settings_schema_unref(schema);
  }
  g_settings_sync();
}

inline corvanes::glib::Ref<GSettings> settings(const char* id) { return corvanes::glib::open_settings(id); }

// Runs `words` as the viewer's command line through the real option parser of a plain
// GApplication (no application id, so no bus) and applies them to `config`, as the
// application's command-line handler does. False when the parser refused the words.
inline bool apply_words(ConnectionConfig& config, const std::vector<std::string>& words) {
  std::vector<std::string> command_line{"vyxclient"};
  command_line.insert(command_line.end(), words.begin(), words.end());
  return apply_command_line_words(config, std::move(command_line));
}

// Writes `text` to `path`; returns the file.
inline corvanes::glib::Ref<GFile> write_file(const std::string& path, std::string_view text) {
  EXPECT_TRUE(g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr));
  return corvanes::glib::Ref<GFile>::adopt(g_file_new_for_path(path.c_str()));
}

// The stand-in reset around each test, and the settings at their defaults.
class ConfigTest : public corvanes::testing::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    reset_settings();
  }
  void TearDown() override {
    reset_settings();
    StandinTest::TearDown();
  }
};

}  // namespace viewer::config::testing
