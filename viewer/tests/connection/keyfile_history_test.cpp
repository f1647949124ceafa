// The forms over GLib's keyfile settings backend: what the forms remember reaches the file, the
// store of the next start.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "common/glib/ref.hpp"
#include "tests/support/display_required.hpp"
#include "tests/support/fatal_criticals.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/temp_folder.hpp"
#include "viewer/src/app/object_types.hpp"
#include "viewer/src/app/resources.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_history_entry.hpp"
#include "viewer/src/connection/vyx_login_form.hpp"

namespace viewer::connection {
namespace {
namespace keyfile_history_test {

namespace glib = corvanes::glib;

// A missing or unreadable file gives an empty string, so a caller that polls sees a plain mismatch
// until the file exists.
std::string read_text(const std::string& path) {
  gchar* contents = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, nullptr, nullptr)) return {};
  std::string text = contents;
  g_free(contents);
  return text;
}

TEST(HistoryKeyfile, RememberedTextsReachTheFile) {
  const corvanes::testing::TempFolder home;
  // These variables must be set before the first use of GSettings in the process: GLib looks up
  // the user folders and the default backend once and keeps the result.
  g_setenv("HOME", home.path().c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
  g_setenv("XDG_DATA_HOME", (home / "data").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (home / "cache").c_str(), TRUE);
  g_setenv("GSETTINGS_BACKEND", "keyfile", TRUE);
  if (!app::register_resource_bundle()) GTEST_SKIP() << "the viewer's resource bundle did not register";
  app::register_template_types();
  CORVANES_REQUIRE_DISPLAY();
  const std::string keyfile = home / "config/glib-2.0/settings/keyfile";

  {
    // The block ends before the file is read, so the check below rests on the stored text and not
    // on the forms' own histories.
    auto connection = glib::new_object<VyxConnectionForm>(vyx_connection_form_get_type());
    auto login = glib::new_object<VyxLoginForm>(vyx_login_form_get_type());
    // The spaces are deliberate: the history must hold the trimmed "host.example".
    gtk_entry_set_text(GTK_ENTRY(connection->destination_entry()), " host.example ");
    connection->remember_destination();
    login->set_username("alice");
    login->remember_username();
    EXPECT_EQ(connection->destination_entry()->history(), std::vector<std::string>{"host.example"});
    EXPECT_EQ(login->username_entry()->history(), std::vector<std::string>{"alice"});
  }
  g_settings_sync();
  // Both entries must appear in the same read; a file holding just one of them keeps the wait
  // going.
  EXPECT_TRUE(corvanes::testing::run_until([&] {
    const std::string text = read_text(keyfile);
    // The match includes the brackets, so a second remembered host in the list would fail it.
    return text.find("connect-history=['host.example']") != std::string::npos &&
           text.find("username-history=['alice']") != std::string::npos;
  })) << read_text(keyfile);
}

}  // namespace keyfile_history_test
}  // namespace
}  // namespace viewer::connection
