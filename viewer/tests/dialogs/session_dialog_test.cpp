/*
 * Prepares one test process for GTK dialogs and gives each test a fresh starting state. Process
 * setup runs once, and its stored result decides whether every test runs or skips with the same
 * reason. A replacement registration therefore has to be installed before the first readiness
 * check. Each test then starts from default settings and ends by destroying the toplevels it
 * handed over and restoring the fatal log mask.
 */
#include "viewer/tests/dialogs/session_dialog_test.hpp"

#include <gio/gio.h>

#include <clocale>
#include <cstring>

#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/private_environment.hpp"
#include "viewer/src/app/object_types.hpp"
#include "viewer/src/app/resources.hpp"

namespace viewer::testing {
namespace {

namespace glib = corvanes::glib;

// The trailing dot limits matches to ids below this prefix, so a longer last word such as
// "vyxother" does not match.
constexpr const char* kViewerSchemaPrefix = "com.ostrel.corvanesclient.vyx.";

ViewerRegistration& registration() {
  static ViewerRegistration instance = [] {
    if (!viewer::register_resource_bundle()) return false;
    viewer::register_template_types();
    return true;
  };
  return instance;
}

struct Setup {
  bool ready = false;
  std::string why;
};

// Order matters: the environment is set before GTK starts, because GTK and GSettings read these
// variables when they initialise. The first failing step returns its reason, which later becomes
// the skip message.
Setup set_up_process() {
  // No session bus either: nothing the dialogs do may depend on one. Under run_with_keyring.sh
  // (VYX_TEST_KEYRING) the keyring's private bus and the keyfile backend it chose stay.
  // The binary's own environment may name the test-only schema set instead.
  const bool keyring = g_getenv("VYX_TEST_KEYRING") != nullptr;
  corvanes::testing::use_private_environment(
      VYX_VIEWER_SCHEMA_DIR, keyring ? corvanes::testing::SessionBus::Inherited : corvanes::testing::SessionBus::Absent);
  if (keyring) g_setenv("GSETTINGS_BACKEND", "keyfile", TRUE);
  g_setenv("GTK_THEME", "Adwaita", TRUE);
  g_setenv("LC_ALL", "C.UTF-8", TRUE);

  viewer_log();
  if (!registration()()) return {false, "the viewer's registrations failed"};
  if (!gtk_init_check(nullptr, nullptr)) return {false, "no display for GTK (DISPLAY unset or unreachable)"};
  std::setlocale(LC_ALL, "C.UTF-8");
  g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", "gtk-font-name", "DejaVu Sans 10",
               "gtk-enable-animations", FALSE, nullptr);
  return {true, {}};
}

// Every key of the viewer's schemas back at its default, in the in-memory store.
void reset_viewer_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  gchar** ids = nullptr;
  // TRUE also walks the parent sources. The null last argument leaves out relocatable schemas,
  // which have no fixed path to reset.
  g_settings_schema_source_list_schemas(source, TRUE, &ids, nullptr);
  for (gchar** id = ids; id && *id; ++id) {
    if (!g_str_has_prefix(*id, kViewerSchemaPrefix)) continue;
    glib::Unique<GSettingsSchema> schema(g_settings_schema_source_lookup(source, *id, TRUE));
    if (!schema || !g_settings_schema_get_path(schema.get())) continue;
    auto settings = glib::open_settings(*id);
    gchar** keys = g_settings_schema_list_keys(schema.get());
    for (gchar** key = keys; key && *key; ++key) g_settings_reset(settings.get(), *key);
    g_strfreev(keys);
  }
  g_strfreev(ids);
}

}  // namespace

void set_viewer_registration(ViewerRegistration replacement) { registration() = std::move(replacement); }

bool session_dialogs_ready(std::string* why) {
  // The static runs setup on the first call only, so a failure is remembered and not retried.
  static const Setup setup = set_up_process();
  if (why) *why = setup.why;
  return setup.ready;
}

void SessionDialogTest::SetUp() {
  std::string why;
  // The skip returns from here before the base SetUp runs, yet GoogleTest still calls TearDown,
  // which has to repeat the readiness check.
  if (!session_dialogs_ready(&why)) GTEST_SKIP() << why;
  StandinTest::SetUp();
  reset_viewer_settings();
  corvanes::testing::drain();
  log().take();
}

void SessionDialogTest::TearDown() {
  for (auto& weak : toplevels_) {
    if (auto toplevel = weak.lock()) gtk_widget_destroy(toplevel.get());
  }
  toplevels_.clear();
  // Draining before the mask is restored keeps warnings raised during destruction fatal for tests
  // that asked for it.
  corvanes::testing::drain();
  if (warnings_fatal_) g_log_set_always_fatal(fatal_before_);
  warnings_fatal_ = false;
  if (session_dialogs_ready()) StandinTest::TearDown();
}

void SessionDialogTest::make_warnings_fatal() {
  // The old mask is saved on the first call only; a second call would otherwise save the raised
  // mask as the one to restore.
  if (!warnings_fatal_) fatal_before_ = g_log_set_always_fatal(static_cast<GLogLevelFlags>(
                            G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  warnings_fatal_ = true;
}

vyx::Client SessionDialogTest::new_client(int status) {
  auto client = vyx::Client::builder().build();
  set_status(client, status);
  return client;
}

void SessionDialogTest::set_status(const vyx::Client& client, int status) {
  vyx_standin_set(client.raw(), "status", status, nullptr);
}

// Counts unblocked handlers only. "notify" counts handlers with any detail, while "notify::title"
// counts just those connected with that detail. With two matches the third search returns 0 and
// the result is 2. An unparsable signal name gives 999, so it cannot pass for "no handlers".
guint SessionDialogTest::handler_count(gpointer object, const char* detailed_signal) {
  guint id = 0;
  GQuark detail = 0;
  if (!g_signal_parse_name(detailed_signal, G_OBJECT_TYPE(object), &id, &detail, TRUE)) return 999;
  // Blocking each one found keeps the next search from finding it again.
  auto mask = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED |
                                            (detail ? G_SIGNAL_MATCH_DETAIL : 0));
  std::vector<gulong> found;
  while (gulong handler = g_signal_handler_find(object, mask, id, detail, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(object, handler);
    found.push_back(handler);
  }
  for (gulong handler : found) g_signal_handler_unblock(object, handler);
  return static_cast<guint>(found.size());
}

// Returns its argument, so a creation call can be wrapped in place; TearDown destroys the widget
// if it still exists.
GtkWidget* SessionDialogTest::adopt_toplevel(GtkWidget* toplevel) {
  toplevels_.emplace_back(toplevel);
  return toplevel;
}

}  // namespace viewer::testing
