// The application object in this process, on the test display and the SDK stand-in: its
// actions, the statistics timer, the single dialogs and its windows.
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "protocol/corvane_interface.hpp"
#include "tests/support/display_required.hpp"
#include "tests/support/temp_folder.hpp"
#include "viewer/src/app/application_id.hpp"
#include "viewer/src/app/resources.hpp"
#include "viewer/src/app/vyx_application.hpp"
#include "viewer/src/base/status_lines.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_pre_session_viewer.hpp"
#include "viewer/tests/support/application_fixture.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx-standin/control.h"

namespace viewer::app {
namespace {

namespace glib = corvanes::glib;
namespace protocol = corvanes::protocol;
using corvanes::testing::run_until;

// Gives each test a registered application of its own, with the status lines captured in memory
// instead of written out. The writer and the statistics interval are set through free functions
// and so outlast the fixture; TearDown has to undo both.
class ApplicationTest : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    VIEWER_REQUIRE_SESSION_DIALOGS();
    SessionDialogTest::SetUp();
    // Short enough that run_until sees several ticks of the statistics timer; set before the
    // application is made.
    set_statistics_interval(std::chrono::milliseconds(30));
    // Keeps the contract of write(): the number of bytes taken, or -1 with errno set. Each
    // successful call becomes one entry of `lines`, so the tests that count entries count writes.
    base::status_lines::set_writer([this](const void* data, std::size_t size) -> ssize_t {
      // A failing write uses up one of the ordered failures and stores nothing, so `lines` holds
      // only what got through.
      if (fail_writes > 0) {
        --fail_writes;
        errno = EPIPE;
        return -1;
      }
      lines.emplace_back(static_cast<const char*>(data), size);
      return static_cast<ssize_t>(size);
    });
    app = viewer::testing::new_registered_application("com.ostrel.corvanesclient.application_test");
    // A fatal failure in SetUp keeps the test body from running, so the tests use `app` without
    // checking it.
    ASSERT_TRUE(app);
  }

  void TearDown() override {
    // The application ends first, while the writer is still in place to take whatever it sends on
    // the way out. The writer holds `this` and must be gone before the fixture is destroyed.
    viewer::testing::end_application(app);
    base::status_lines::set_writer({});
    set_statistics_interval(std::chrono::seconds(300));
    SessionDialogTest::TearDown();
  }

  // A window whose connection viewer has `client` (none: an idle window).
  window::VyxWindow* window_with(std::optional<vyx::Client> client) {
    window::VyxWindow* window = app->create_window();
    if (client) window->connection_viewer()->set_client(client);
    return window;
  }

  static void set_stats(const vyx::Client& client, guint fps, gint64 latency) {
    // Names and values travel as C varargs, ended by nullptr, so nothing converts them to the
    // width the reader expects. The parameter types do that here: a literal 12500 passed directly
    // would go as an int, not as a gint64.
    vyx_standin_set(client.stats().raw(), "fps", fps, "latency", latency, nullptr);
  }

  // Unpacks two layers: the line without its prefix is a JSON envelope, and its payload is a
  // string that is parsed as JSON again. Lines that fail to parse or carry another message type
  // are passed over, so a count of the result covers well-formed metrics only.
  std::vector<protocol::CorvaneMetric> metrics_sent() {
    std::vector<protocol::CorvaneMetric> metrics;
    for (const auto& line : lines) {
      // substr throws when a line is shorter than the prefix, so every captured line has to be at
      // least that long.
      auto envelope = protocol::parse_corvane_interface_json(line.substr(protocol::kStatusLinePrefix.size()));
      if (!envelope.ok() || envelope.value().message_type != "Metric") continue;
      auto metric = protocol::parse_corvane_metric_json(envelope.value().payload);
      if (metric.ok()) metrics.push_back(metric.value());
    }
    return metrics;
  }

  void activate(const char* action) { g_action_group_activate_action(G_ACTION_GROUP(app.get()), action, nullptr); }

  glib::Ref<VyxApplication> app;
  // The status lines as written, oldest first, prefix included.
  std::vector<std::string> lines;
  // How many of the next writes are to fail; the writer counts it down to 0.
  int fail_writes = 0;
};

TEST_F(ApplicationTest, TheTimerReportsTheFirstWindowWithAClientAndSurvivesAFailedWrite) {
  // Without a client nothing goes out.
  window_with(std::nullopt);
  // Called directly, so the check need not wait for a tick.
  app->report_statistics();
  EXPECT_TRUE(lines.empty());

  auto first = new_client();
  auto second = new_client();
  // The two clients differ in both values, so a report shows which window it came from. Latency is
  // reported divided by 1000: 12500 gives "12.5" and 1000 gives "1".
  set_stats(first, 24, 12500);
  set_stats(second, 60, 1000);
  window::VyxWindow* second_window = window_with(second);
  window::VyxWindow* first_window = window_with(first);
  // GTK lists the windows by when they last had the focus, which the display decides: the
  // expected report is that of whichever window with a client the list gives first once the
  // display's events are in.
  gdk_display_sync(gdk_display_get_default());
  corvanes::testing::drain();
  window::VyxWindow* expected = nullptr;
  // Stops at the first window that has a client; the one without a client, made above, is in the
  // same list and is passed over.
  for (GList* item = gtk_application_get_windows(GTK_APPLICATION(app.get())); item && !expected; item = item->next) {
    if (item->data == first_window || item->data == second_window)
      expected = static_cast<window::VyxWindow*>(item->data);
  }
  ASSERT_NE(expected, nullptr);
  const bool first_expected = expected == first_window;
  // The timer runs all along: only what it sends from here on counts.
  lines.clear();
  // Fails the first write from here on. The metrics checked below must then come from a later
  // tick: had the failed tick still sent its frame rate metric, that one would be metrics[0] in
  // place of SessionRtTime.
  fail_writes = 1;
  ASSERT_TRUE(run_until([&] { return metrics_sent().size() >= 2; }));
  auto metrics = metrics_sent();
  EXPECT_EQ(metrics[0].metric_name, "SessionRtTime");
  EXPECT_EQ(metrics[0].metric_value, first_expected ? "12.5" : "1");
  EXPECT_EQ(metrics[1].metric_name, "InSessionStatitistics");
  EXPECT_EQ(metrics[1].dimensions.at("FrameRate"), first_expected ? "24" : "60");
  EXPECT_EQ(metrics[1].dimensions.at("Rtt"), first_expected ? "12.5" : "1");
  EXPECT_EQ(fail_writes, 0) << "the first tick's write failed and the timer went on";
}

TEST_F(ApplicationTest, ResetIdleTimeoutReachesEveryWindowWithAClient) {
  auto a = new_client();
  auto b = new_client();
  window_with(a);
  window_with(std::nullopt);
  window_with(b);
  // A window of another kind is passed over.
  GtkWidget* other = gtk_application_window_new(GTK_APPLICATION(app.get()));
  (void)other;
  // Drops the calls recorded while the windows were set up, so that only those of the action are
  // counted.
  vyx_standin_clear_calls();
  activate("reset-idle-timeout");
  // One call each for `a` and `b`; the window without a client and the plain GTK window add none.
  EXPECT_EQ(vyx_standin_count_calls("vyx_client_reset_idle_timeout"), 2u);
}

TEST_F(ApplicationTest, ActionStatesAfterStartUp) {
  // No window has been opened at this point, so these are the states that start-up alone leaves.
  for (const auto& [name, enabled] : std::vector<std::pair<const char*, bool>>{{"new-window", false},
                                                                               {"help", false},
                                                                               {"about", false},
                                                                               {"quit", true},
                                                                               {"reset-idle-timeout", true},
                                                                               {"my-corvane", true}})
    EXPECT_EQ(g_action_group_get_action_enabled(G_ACTION_GROUP(app.get()), name), enabled) << name;
}

TEST_F(ApplicationTest, SingleDialogsAreMadeAnewOnceDestroyed) {
  auto* notifications = app->notification_dialog();
  EXPECT_EQ(app->notification_dialog(), notifications);
  // Taken before the destroy, while the pointer is still good to use.
  glib::WeakRef<GtkWidget> old(GTK_WIDGET(notifications));
  gtk_widget_destroy(GTK_WIDGET(notifications));
  auto* again = app->notification_dialog();
  // The lock fails only once the object is finalized, so this also shows that the application kept
  // no reference. Comparing `again` with the old pointer would prove nothing, as a new dialog may
  // get the same address.
  EXPECT_FALSE(old.lock());
  EXPECT_NE(again, nullptr);

  auto* collaborators = app->collaborator_dialog();
  EXPECT_EQ(app->collaborator_dialog(), collaborators);
  gtk_widget_destroy(GTK_WIDGET(collaborators));
  EXPECT_NE(app->collaborator_dialog(), nullptr);
}

TEST_F(ApplicationTest, AboutFromAnotherKindOfWindowShowsNoSession) {
  // Enabled here only to reach it; the viewer never enables it.
  g_simple_action_set_enabled(app->lookup_simple_action("about"), TRUE);
  GtkWidget* other = gtk_application_window_new(GTK_APPLICATION(app.get()));
  gtk_window_present(GTK_WINDOW(other));
  // Settles first that the plain window is the active one; otherwise the search below for a dialog
  // transient for it would fail for an unrelated reason.
  ASSERT_EQ(gtk_application_get_active_window(GTK_APPLICATION(app.get())), GTK_WINDOW(other));
  activate("about");
  GtkWindow* about = nullptr;
  // The caller owns the list but not the windows in it. Each step frees the link just visited and
  // returns the next, so the loop runs to the end even after a match; leaving early would leak the
  // rest.
  for (GList* item = gtk_window_list_toplevels(); item; item = g_list_delete_link(item, item))
    if (gtk_window_get_transient_for(GTK_WINDOW(item->data)) == GTK_WINDOW(other)) about = GTK_WINDOW(item->data);
  ASSERT_NE(about, nullptr);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(about), "VyxAboutDialog");
  gtk_widget_destroy(GTK_WIDGET(about));
}

TEST_F(ApplicationTest, MyCorvaneSendsNothingWithoutAnActiveWindow) {
  activate("my-corvane");
  // Without a window there is no size to report, and the activation passes without a line.
  EXPECT_TRUE(lines.empty());
  window::VyxWindow* window = window_with(std::nullopt);
  activate("my-corvane");
  ASSERT_EQ(lines.size(), 1u);
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  // The payload is JSON inside a JSON string, so its quotes arrive escaped. A window of 800 by 600
  // has to give ,\"w\":800,\"h\":600} in the line.
  EXPECT_THAT(lines[0], ::testing::HasSubstr(",\\\"w\\\":" + std::to_string(width) +
                                             ",\\\"h\\\":" + std::to_string(height) + "}"));
}

TEST_F(ApplicationTest, IdleWindowsAreReusedBusyOnesAreNot) {
  window::VyxWindow* idle = window_with(std::nullopt);
  EXPECT_EQ(app->idle_or_new_window(), idle);
  // Starting is enough to make a window busy, even with no client set.
  idle->connection_viewer()->start();
  window::VyxWindow* next = app->idle_or_new_window();
  EXPECT_NE(next, idle);
  // The other way to be busy: this window has a client but was never started.
  next->connection_viewer()->set_client(new_client());
  EXPECT_NE(app->idle_or_new_window(), next);
}

TEST_F(ApplicationTest, TheMainMenuReachesEveryWindow) {
  window::VyxWindow* window = window_with(std::nullopt);
  GMenuModel* menu = window->main_menu();
  ASSERT_NE(menu, nullptr);
  const struct {
    const char* section;
    std::vector<std::pair<const char*, const char*>> items;
  } expected[] = {
      {"file-section",
       {{"_New Window", "app.new-window"},
        {"Save Connection as…", "win.save-connection"},
        {"Save Screenshot…", "win.save-screenshot"}}},
      {"input-section",
       {{"Relative mouse position [Ctrl + Shift + F8 ]", "win.relative-mouse-position"},
        {"Send Ctrl + Alt + Delete", "win.control-alt-del"}}},
      {"preferences-section", {{"Preferences", "win.preferences-dialog"}, {"My CorVane", "app.my-corvane"}}},
      {"disconnect-section", {{"Disconnect", "win.disconnect"}}},
      {"help-section", {{"_Help", "app.help"}, {"_About", "app.about"}}},
  };
  // Fatal on purpose, as `expected` is indexed by the menu's own count below. The item counts are
  // checked the same way.
  ASSERT_EQ(g_menu_model_get_n_items(menu), static_cast<gint>(std::size(expected)));
  for (gint i = 0; i < g_menu_model_get_n_items(menu); ++i) {
    const auto& want = expected[i];
    // Returns a new reference, released at the end of the pass.
    GMenuModel* section = g_menu_model_get_item_link(menu, i, G_MENU_LINK_SECTION);
    ASSERT_NE(section, nullptr);
    // The sections carry their ids as builder objects.
    EXPECT_EQ(G_MENU_MODEL(gtk_application_get_menu_by_id(GTK_APPLICATION(app.get()), want.section)), section);
    ASSERT_EQ(g_menu_model_get_n_items(section), static_cast<gint>(want.items.size())) << want.section;
    for (gint j = 0; j < g_menu_model_get_n_items(section); ++j) {
      // A lookup that fails leaves its variable alone, so a missing attribute stays null and fails
      // the comparison. Those found are copies to be freed, and g_free accepts null.
      gchar* label = nullptr;
      gchar* action = nullptr;
      gchar* hidden = nullptr;
      g_menu_model_get_item_attribute(section, j, "label", "s", &label);
      g_menu_model_get_item_attribute(section, j, "action", "s", &action);
      g_menu_model_get_item_attribute(section, j, "hidden-when", "s", &hidden);
      EXPECT_STREQ(label, want.items[j].first);
      EXPECT_STREQ(action, want.items[j].second);
      // GTK leaves such an item out while its action is disabled. After start-up that hides New
      // Window, Help and About, whose actions begin disabled.
      EXPECT_STREQ(hidden, "action-disabled");
      g_free(label);
      g_free(action);
      g_free(hidden);
    }
    g_object_unref(section);
  }
}

TEST_F(ApplicationTest, ARemainingEntryOfAnotherTypeIsLoggedAndTheWindowStillOpens) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // Packed below as an array of strings, type 'as', where the handler looks for byte strings,
  // 'aay', the type g_variant_new_bytestring_array makes in the next test.
  const gchar* texts[] = {"https://host.example:1#s", nullptr};
  g_variant_builder_add(&options, "{sv}", "", g_variant_new_strv(texts, -1));
  auto command_line = glib::new_object<GApplicationCommandLine>(G_TYPE_APPLICATION_COMMAND_LINE, "options",
                                                                g_variant_builder_end(&options));
  log().take();
  // The viewer logs it as an error, which GLib carries at critical level.
  const GLogLevelFlags fatal = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
  // Leaves only GLib's always-fatal levels fatal while the signal runs, so the expected critical
  // message does not abort the test. The call returns the former mask, which is put back straight
  // after.
  gint status = -1;
  // Emits the signal by hand in place of a real launch. `status` starts at -1, so the 0 checked
  // below has to come from a handler.
  g_signal_emit_by_name(app.get(), "command-line", command_line.get(), &status);
  g_log_set_always_fatal(fatal);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(log().find("VYX:application", "error retrieving the filenames: 'expected type 'aay' but found 'as''"));
  ASSERT_EQ(g_list_length(gtk_application_get_windows(GTK_APPLICATION(app.get()))), 1u);
}

// `vyxclient FILE`: a connection file that cannot be read is named in a warning with the reason,
// and the window's form then shows what a file without values gives. The reason never quotes the
// file's contents, which may hold its password.
TEST_F(ApplicationTest, AConnectionFileThatCannotBeReadIsNamedInAWarning) {
  corvanes::testing::TempFolder files;
  const struct {
    const char* name;
    const char* contents;  // nullptr: a folder of that name
    const char* reason;    // nullptr: read, no warning
  } rows[] = {
      {"empty.vyx", "[connect]\n", nullptr},
      {"broken.vyx", "this is not a key file\n[", "not a valid connection file (g-key-file-error-quark, code 1)"},
      {"secret.vyx", "[connect]\nhost=desk.example\npassword hunter2\n",
       "not a valid connection file (g-key-file-error-quark, code 1)"},
      {"folder.vyx", nullptr, "Error opening file {}: Is a directory"},
  };
  // The rows share one application; each pass ends by destroying its window, so the next can again
  // expect exactly one.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = files / row.name;
    if (row.contents)
      ASSERT_TRUE(g_file_set_contents(path.c_str(), row.contents, -1, nullptr));
    else
      ASSERT_EQ(g_mkdir(path.c_str(), 0700), 0);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const gchar* arguments[] = {path.c_str(), nullptr};
    g_variant_builder_add(&options, "{sv}", "", g_variant_new_bytestring_array(arguments, -1));
    auto command_line = glib::new_object<GApplicationCommandLine>(G_TYPE_APPLICATION_COMMAND_LINE, "options",
                                                                  g_variant_builder_end(&options));
    // Empties the log, so the warnings gathered below belong to this row alone.
    log().take();
    gint status = -1;
    g_signal_emit_by_name(app.get(), "command-line", command_line.get(), &status);
    EXPECT_EQ(status, 0);

    std::vector<std::string> warnings;
    for (const auto& record : log().take("VYX:application"))
      if (record.level == G_LOG_LEVEL_WARNING) warnings.push_back(record.message);
    if (row.reason) {
      std::string reason = row.reason;
      // The path is known only at run time. For folder.vyx the {} becomes the full path of that
      // folder; the other reasons have no {} and stay as they are.
      if (auto at = reason.find("{}"); at != std::string::npos) reason.replace(at, 2, path);
      EXPECT_EQ(warnings, std::vector<std::string>{"Failed to read connection file '" + path + "': " + reason});
    } else {
      // The message is streamed only when the check fails, so front() is never called on an empty
      // vector.
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
    // Checked for each row and not just for secret.vyx, the one file that holds this word.
    for (const auto& message : log().everything()) EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;

    // The form as a file without values leaves it.
    GList* windows = gtk_application_get_windows(GTK_APPLICATION(app.get()));
    // The cast below relies on this: the only window is the one the command line opened.
    ASSERT_EQ(g_list_length(windows), 1u);
    auto* form =
        static_cast<window::VyxWindow*>(windows->data)->connection_viewer()->pre_session_viewer()->connection_form();
    auto* explanation = GTK_LABEL(gtk_widget_get_template_child(
        GTK_WIDGET(form), connection::vyx_connection_form_get_type(), "connection_explanation"));
    EXPECT_STREQ(gtk_label_get_text(explanation), "Insert a server hostname/address");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(form->destination_entry())), "");
    gtk_widget_destroy(GTK_WIDGET(windows->data));
    // Lets the pending events of the destroyed window run before the next row starts.
    corvanes::testing::drain();
  }
}

// The viewer's own application, with its process-wide services, in a child process of its own
// (the logger and GLib's writer are once per process).
TEST(ViewerServices, StartUpExportsTheCipherListEvenWhenEmpty) {
  CORVANES_END_WITHOUT_DISPLAY(corvanes::testing::display_unset());
  // The child starts the test program afresh and runs this test up to the death check, rather than
  // forking a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* ciphers : {"HIGH:!aNULL", ""}) {
    // The exit code tells which step failed: 3 the resources, 4 the registration, 1 a variable
    // that is missing or differs. The variable is unset first, so an inherited value cannot
    // satisfy the check, and the environment changes stay in the child. The non-unique flag keeps
    // the application from handing over to an instance that is already running.
    EXPECT_EXIT(
        {
          corvanes::testing::TempFolder home;
          g_setenv("XDG_DATA_HOME", home.path().c_str(), TRUE);
          g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
          g_unsetenv("G_TLS_OPENSSL_CIPHER_LIST");
          if (!register_resource_bundle()) std::exit(3);
          auto security = glib::open_settings("com.ostrel.corvanesclient.vyx.security");
          g_settings_set_string(security.get(), "ciphers", ciphers);
          auto application = VyxApplication::create();
          g_application_set_flags(G_APPLICATION(application.get()),
                                  static_cast<GApplicationFlags>(kApplicationFlags | G_APPLICATION_NON_UNIQUE));
          if (!g_application_register(G_APPLICATION(application.get()), nullptr, nullptr)) std::exit(4);
          const char* exported = g_getenv("G_TLS_OPENSSL_CIPHER_LIST");
          std::exit(exported && std::string(exported) == ciphers ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "ciphers '" << ciphers << "'";
  }
}

using ApplicationDeathTest = ApplicationTest;

TEST_F(ApplicationDeathTest, AMissingActionStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process has to end abnormally and its error output has to contain this text, so a crash
  // for another reason does not pass.
  EXPECT_DEATH(app->lookup_simple_action("no-such-action"), "missing action no-such-action");
}

}  // namespace
}  // namespace viewer::app
